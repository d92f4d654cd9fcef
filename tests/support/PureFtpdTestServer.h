// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

// A real pure-ftpd (Debian's, unpacked by scripts/install-deps.sh) on 127.0.0.1 at a free
// port, in clear text, with one virtual account of a random password in a database of its
// own, so no system account is made. The session runs as an owner no account has and is
// locked into a fresh login folder, which it sees as "/". Debian's pure-ftpd takes no login
// unless it was started by root, so the tests that need it run only as root.
class PureFtpdTestServer {
public:
    // Why this server cannot run here (not unpacked, or not root), or nothing.
    static std::optional<std::string> unavailable();

    PureFtpdTestServer();
    // With TLS required for the login and every data connection ("ftpes://"), presenting
    // `certificate`.
    explicit PureFtpdTestServer(const TestCertificates::Pair& certificate);
    ~PureFtpdTestServer();
    PureFtpdTestServer(const PureFtpdTestServer&) = delete;
    PureFtpdTestServer& operator=(const PureFtpdTestServer&) = delete;

    // "127.0.0.1:PORT", or "ftpes://127.0.0.1:PORT" with TLS.
    std::string address() const;
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    // The folder the account logs in to.
    std::filesystem::path root() const { return m_dir.path() / "home"; }
    // The owner (user and group id) the sessions run as, for files they must be able to write.
    static unsigned owner();

private:
    void start(const TestCertificates::Pair* certificate);

    TempDir m_dir;
    bool m_tls = false;
    std::string m_user = "quarvel";
    std::string m_password;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};
