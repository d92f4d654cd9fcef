// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FtpTestServer.h"

#include <signal.h>

#include <stdexcept>

// Runs a Python FTP server as a child process and learns about it only through its log. Both
// constructors start the process and then block in waitForStart() until the log names the port, so
// address() is usable once construction is over. Logins are counted in the same log.
std::string debianPython() {
    return "/usr/bin/python3";
}

// The account and m_root are declared before m_process, so they exist when its arguments are built
// and outlive the process.
FtpTestServer::FtpTestServer(std::string user, std::string password)
    : m_user(std::move(user)),
      m_password(std::move(password)),
      m_process({debianPython(), "-u", "-m", "pyftpdlib", "-D", "-i", "127.0.0.1", "-p", "0", "-w",
                 "-d", m_root.path().string(), "-u", m_user, "-P", m_password},
                SIGTERM) {
    waitForStart();
}

FtpTestServer::FtpTestServer(const Tls& tls, std::string user, std::string password)
    : m_user(std::move(user)),
      m_password(std::move(password)),
      m_process({debianPython(), "-u", std::string(QUARVEL_TEST_FIXTURES) + "/tls_ftp_server.py",
                 m_root.path().string(), m_user, m_password, tls.certificate, tls.key, tls.mode},
                SIGTERM),
      m_tls(true) {
    waitForStart();
}

void FtpTestServer::waitForStart() {
    // The start-up line names the port the server chose.
    const std::regex started(R"(starting FTP server on 127\.0\.0\.1:(\d+))");
    const auto match = m_process.waitFor(started, std::chrono::seconds(20));
    if (!match) {
        throw std::runtime_error("FTP test server did not start: " + log());
    }
    m_port = std::stoi((*match)[1]);
}

FtpTestServer::~FtpTestServer() = default;

std::string FtpTestServer::address() const {
    return (m_tls ? "ftpes://127.0.0.1:" : "127.0.0.1:") + std::to_string(m_port);
}

std::string FtpTestServer::log() const {
    return m_process.log();
}

bool FtpTestServer::waitFor(const std::string& text) const {
    return m_process.waitFor(text, std::chrono::seconds(5));
}

int FtpTestServer::loginCount() const {
    // The quotes close the name, so a login of "tester2" does not count for "tester".
    return occurrences(log(), "USER '" + m_user + "' logged in.");
}
