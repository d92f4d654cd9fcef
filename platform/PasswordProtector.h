#pragma once

#include <optional>
#include <string>

// Protects the password line of a session file so that only the same user can read it
// back: authenticated encryption (libsodium's secretbox) under a per-user key kept in the
// user's configuration folder and created there on first use. The line reads
// "QUARVEL-PROTECTED:1:" followed by the base64 of nonce and ciphertext.
class PasswordProtector {
public:
    // keyFolder holds the key file; the program passes defaultKeyFolder().
    explicit PasswordProtector(std::string keyFolder);

    // $XDG_CONFIG_HOME/quarvel31, or ~/.config/quarvel31.
    static std::string defaultKeyFolder();

    // The key file: 32 random bytes, mode 0600, in a folder of mode 0700.
    std::string keyPath() const;

    // The printable, marked line that stands for the password in the file. Creates the
    // key when there is none yet. Raises CFileException, naming the key file, when the key
    // cannot be created or read, or when other users may read it.
    std::string protect(const std::string& password) const;
    // Whether a line is in protected form (rather than a plain password): it begins with
    // the marker, whatever follows.
    static bool isProtected(const std::string& line);
    // The password back out of a protected line; nothing when it cannot be opened
    // (another user's key, no key, damaged text, a version this program does not know).
    std::optional<std::string> unprotect(const std::string& line) const;

private:
    std::string m_keyFolder;
};
