// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeyRing.h"

// The desktop's Secret Service keyring (GNOME Keyring, KWallet) through libsecret, on the
// session's D-Bus. One item per key folder, in the default collection, holding the key
// as base64 text. Each call waits for the service, and for an unlock prompt that the
// service may show; where there is no session bus or no service, it fails at once.
class SecretServiceKeyRing : public KeyRing {
public:
    bool load(const std::string& keyFolder, Key& key) const override;
    bool store(const std::string& keyFolder, const Key& key) const override;

    // The one the program uses; it holds no state.
    static const SecretServiceKeyRing& instance();
};
