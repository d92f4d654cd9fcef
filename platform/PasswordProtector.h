#pragma once

#include <optional>
#include <string>

// Protects the password line of a session file so that only the same user can read it
// back: authenticated encryption under a per-user key kept in the user's configuration
// folder, created there on first use.
class PasswordProtector {
public:
    // keyFolder holds the key file; the program passes defaultKeyFolder().
    explicit PasswordProtector(std::string keyFolder);

    // $XDG_CONFIG_HOME/quarvel31, or ~/.config/quarvel31.
    static std::string defaultKeyFolder();

    // The printable, marked line that stands for the password in the file.
    std::string protect(const std::string& password) const;
    // Whether a line is in protected form (rather than a plain password).
    static bool isProtected(const std::string& line);
    // The password back out of a protected line; nothing when it cannot be opened
    // (another user's key, damaged text).
    std::optional<std::string> unprotect(const std::string& line) const;

private:
    std::string m_keyFolder;
};
