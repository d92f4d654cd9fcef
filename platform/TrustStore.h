// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// The certificates the user chose to trust, by server: the file "trusted-servers" in the
// user's configuration folder (mode 0600, folder 0700), one line "host:port FINGERPRINT"
// per server.
class TrustStore {
public:
    // folder holds the file; the program passes PasswordProtector::defaultKeyFolder().
    explicit TrustStore(std::string folder);

    std::string path() const;

    // The fingerprint trusted for the server; nothing when none is, or the file cannot be
    // read or may be changed by other users (then it is not believed).
    std::optional<std::string> fingerprintFor(const std::string& server) const;

    // Trusts the fingerprint for the server in place of any earlier one. The file is
    // replaced whole. Raises CFileException, naming the file, when it cannot be written.
    void remember(const std::string& server, const std::string& fingerprint) const;

private:
    std::string m_folder;
};
