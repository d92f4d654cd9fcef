// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/KeyRing.h"

// Protects the password line of a session file so that only the same user can read it
// back: authenticated encryption (libsodium's secretbox) under a per-user key, created on
// first use. The key is kept in the desktop's keyring where one is given and can be
// reached, else in a key file in the user's configuration folder; a key file that exists
// goes on being the key (it is never moved), and a line opens under either key. The line
// reads "QUARVEL-PROTECTED:1:" followed by the base64 of nonce and ciphertext.
class PasswordProtector {
public:
    // keyFolder holds the key file, and names the key in the keyring; the program passes
    // defaultKeyFolder() and the Secret Service. Without a keyring only the file is used.
    explicit PasswordProtector(std::string keyFolder, const KeyRing* keyRing = nullptr);

    // $XDG_CONFIG_HOME/quarvel31, or ~/.config/quarvel31.
    static std::string defaultKeyFolder();

    // The key file: 32 random bytes, mode 0600, in a folder of mode 0700.
    std::string keyPath() const;

    // The printable, marked line that stands for the password in the file. Creates the
    // key when there is none yet (in the keyring when it takes it, else as the key file).
    // Raises CFileException, naming the key file, when the key cannot be created or read,
    // or when other users may read the key file.
    std::string protect(const std::string& password) const;
    // Whether a line is in protected form (rather than a plain password): it begins with
    // the marker, whatever follows.
    static bool isProtected(std::string_view line);
    // The password back out of a protected line; nothing when it cannot be opened
    // (another user's key, no key, damaged text, a version this program does not know).
    std::optional<std::string> unprotect(const std::string& line) const;

private:
    std::string m_keyFolder;
    const KeyRing* m_keyRing;
};
