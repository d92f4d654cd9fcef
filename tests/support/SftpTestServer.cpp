// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/SftpTestServer.h"

#include <signal.h>

#include <stdexcept>

#include "tests/support/FtpTestServer.h"

namespace {

// Runs a Python SFTP server script as a child process and learns from its output how a client
// reaches it. The constructor joins the fixed arguments and the misbehaviour words into one
// command line, then waits for the host key and the port to be printed; the address and the
// known_hosts line are built from these. Logins are counted in the same output.
std::vector<std::string> serverArgs(const std::vector<std::string>& head,
                                    const std::vector<std::string>& misbehaviour) {
    std::vector<std::string> args = head;
    args.insert(args.end(), misbehaviour.begin(), misbehaviour.end());
    return args;
}

}  // namespace

// Both folders are declared before m_process, so they exist when its command line is built and
// outlive the process on destruction.
SftpTestServer::SftpTestServer(std::string user, std::string password, Login login,
                               std::vector<std::string> misbehaviour)
    : m_user(std::move(user)),
      m_password(std::move(password)),
      m_process(
          serverArgs({debianPython(), "-u", std::string(QUARVEL_TEST_FIXTURES) + "/sftp_server.py",
                      m_root.path().string(), m_user, m_password, m_keyDir.file("host_key"),
                      login == Login::KeyboardInteractive ? "kbdint" : "password"},
                     misbehaviour),
          SIGKILL) {
    const std::regex started(R"(host key (\S+) (\S+)\s+listening on (\d+))");
    const auto match = m_process.waitFor(started, std::chrono::seconds(20));
    if (!match) {
        throw std::runtime_error("SFTP test server did not start: " + log());
    }
    m_keyType = (*match)[1];
    m_keyBase64 = (*match)[2];
    m_port = std::stoi((*match)[3]);
}

SftpTestServer::~SftpTestServer() = default;

std::string SftpTestServer::address() const {
    return "sftp://127.0.0.1:" + std::to_string(m_port);
}

std::string SftpTestServer::knownHostsLine() const {
    // OpenSSH writes a host on a port other than 22 as "[host]:port".
    return "[127.0.0.1]:" + std::to_string(m_port) + " " + m_keyType + " " + m_keyBase64;
}

std::string SftpTestServer::log() const {
    return m_process.log();
}

int SftpTestServer::loginCount() const {
    return occurrences(log(), "logged in " + m_user);
}

void SftpTestServer::freeze(bool frozen) const {
    // SIGSTOP cannot be caught, and the kernel keeps a stopped process's sockets open, so clients
    // see silence, not a disconnection.
    m_process.signal(frozen ? SIGSTOP : SIGCONT);
}
