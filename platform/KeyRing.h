// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string>

// A place for the password key outside the file system, such as the desktop's keyring,
// where a copy of the user's files does not carry the key along.
class KeyRing {
public:
    using Key = std::array<unsigned char, 32>;

    virtual ~KeyRing() = default;
    // The key kept for the key folder `keyFolder`; false when there is none, or when the
    // keyring cannot be reached or stays locked.
    virtual bool load(const std::string& keyFolder, Key& key) const = 0;
    // Keeps `key` for `keyFolder`, replacing any kept before; false when the keyring cannot
    // be reached or refuses it.
    virtual bool store(const std::string& keyFolder, const Key& key) const = 0;
};
