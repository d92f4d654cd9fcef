// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

// A real FTP server (Debian's pyftpdlib) on 127.0.0.1 at a port it picks, serving a fresh
// temporary folder with write access for one account. Its log (every command it was sent
// and every login) is kept for the tests to read.
class FtpTestServer {
public:
    FtpTestServer(std::string user = "tester", std::string password = "secret");
    // The same server with explicit TLS required for the login and every data connection,
    // presenting `certificate`: address() is then "ftpes://127.0.0.1:PORT".
    struct Tls {
        std::string certificate, key;  // PEM files
        // How the server misbehaves on purpose (tls_ftp_server.py's MODE); empty: it does not.
        std::string mode = {};
    };
    explicit FtpTestServer(const Tls& tls, std::string user = "tester",
                           std::string password = "secret");
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    int port() const { return m_port; }
    // "127.0.0.1:PORT", as a user types it into the server field.
    std::string address() const;
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    // The folder the account logs in to.
    const std::filesystem::path& root() const { return m_root.path(); }

    // The server's log so far, and the number of successful logins in it.
    std::string log() const;
    int loginCount() const;
    // Whether the log shows `text` within five seconds: the server logs a command a moment
    // after it answered it.
    bool waitFor(const std::string& text) const;

private:
    void waitForStart();

    std::string m_user, m_password;
    TempDir m_root;
    ChildProcess m_process;
    int m_port = 0;
    bool m_tls = false;
};

// The interpreter that has Debian's python3 packages; the first python3 on PATH may not.
std::string debianPython();
