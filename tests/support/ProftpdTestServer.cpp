// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ProftpdTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/LoopbackPort.h"

namespace {

constexpr char kProftpdDir[] = "/var/cache/quarvel-test/proftpd";

std::string proftpd() {
    return std::string(kProftpdDir) + "/usr/sbin/proftpd";
}

// A uid and gid that no account has: the session runs as this owner of the login folder.
constexpr int kOwner = 47'110;

std::string randomPassword() {
    std::random_device device;
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    for (int i = 0; i < 20; ++i) {
        password += letters[device() % (sizeof letters - 1)];
    }
    return password;
}

}  // namespace

std::optional<std::string> ProftpdTestServer::unavailable() {
    if (geteuid() != 0) {
        return "proftpd changes to the account's owner after the login, which needs root";
    }
    if (access(proftpd().c_str(), X_OK) != 0) {
        return "proftpd is not unpacked in " + std::string(kProftpdDir) +
               " (scripts/install-deps.sh)";
    }
    return std::nullopt;
}

ProftpdTestServer::ProftpdTestServer(const TestCertificates::Pair& certificate,
                                     const std::string& protocols)
    : m_password(randomPassword()) {
    chmod(m_dir.path().c_str(), 0755);
    std::filesystem::create_directory(root());
    if (chown(root().c_str(), kOwner, kOwner) != 0) {
        throw std::runtime_error("chown failed");
    }
    std::string hash;
    if (runShell("openssl passwd -6 '" + m_password + "'", &hash) != 0) {
        throw std::runtime_error("openssl passwd failed: " + hash);
    }
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
        hash.pop_back();
    }
    const std::string owner = std::to_string(kOwner);
    writeBytes(m_dir.file("passwd"), m_user + ":" + hash + ":" + owner + ":" + owner +
                                         "::" + root().string() + ":/bin/false\n");
    writeBytes(m_dir.file("group"), m_user + ":x:" + owner + ":\n");
    chmod(m_dir.file("passwd").c_str(), 0600);

    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
        m_port = freeLoopbackPort();
        std::ofstream out(m_dir.file("proftpd.conf"), std::ios::trunc);
        out << "ServerType standalone\nServerName \"quarvel test\"\nDefaultAddress 127.0.0.1\n"
               "SocketBindTight on\nUseIPv6 off\nPort "
            << m_port
            << "\nUser root\nGroup root\nUseReverseDNS off\nWtmpLog off\nDelayTable none\n"
               "ControlsEngine off\nRequireValidShell off\nUseFtpUsers off\nAuthPAM off\n"
               "AuthOrder mod_auth_file.c\nAuthUserFile "
            << m_dir.file("passwd") << "\nAuthGroupFile " << m_dir.file("group")
            << "\nDefaultRoot ~\nUmask 022\nPidFile " << m_dir.file("proftpd.pid")
            << "\nScoreboardFile " << m_dir.file("scoreboard") << "\nSystemLog "
            << m_dir.file("system.log") << "\nExtendedLog " << m_dir.file("commands.log")
            << " ALL\n<Directory />\n  AllowOverwrite on\n</Directory>\nModulePath " << kProftpdDir
            << "/usr/lib/proftpd\nLoadModule mod_tls.c\nTLSEngine on\nTLSLog "
            << m_dir.file("tls.log") << "\nTLSRequired on\nTLSProtocol " << protocols
            << "\nTLSECCertificateFile " << certificate.certificate << "\nTLSECCertificateKeyFile "
            << certificate.key << "\n";
        out.close();
        auto process = std::make_unique<ChildProcess>(
            std::vector<std::string>{proftpd(), "-n", "-c", m_dir.file("proftpd.conf")}, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (loopbackAccepts(m_port)) {
                m_process = std::move(process);
                break;
            }
            // It ends at once when it cannot listen, most likely on a port taken meanwhile.
            if (process->waitFor("fatal", std::chrono::milliseconds(10))) {
                break;
            }
        }
    }
    if (!m_process) {
        throw std::runtime_error("proftpd did not start: " +
                                 readBytes(m_dir.path() / "system.log"));
    }
}

ProftpdTestServer::~ProftpdTestServer() = default;

std::string ProftpdTestServer::address() const {
    return "ftpes://127.0.0.1:" + std::to_string(m_port);
}

std::string ProftpdTestServer::log() const {
    return readBytes(m_dir.path() / "commands.log");
}

int ProftpdTestServer::commandCount(const std::string& verb) const {
    return occurrences(log(), "] \"" + verb);
}

int ProftpdTestServer::loginCount() const {
    return occurrences(log(), "\"PASS (hidden)\" 230");
}

std::string ProftpdTestServer::tlsLog() const {
    return readBytes(m_dir.path() / "tls.log");
}
