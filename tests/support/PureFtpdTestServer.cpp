// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/PureFtpdTestServer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/LoopbackPort.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VirtualPassword.h"

namespace {

constexpr char kPureFtpdDir[] = "/var/cache/quarvel-test/pure-ftpd";

std::string program(const char* name) {
    return std::string(kPureFtpdDir) + name;
}

// A uid and gid that no account has.
constexpr unsigned kOwner = 47'111;

}  // namespace

std::optional<std::string> PureFtpdTestServer::unavailable() {
    if (access(program("/usr/sbin/pure-ftpd").c_str(), X_OK) != 0 ||
        access(program("/usr/bin/pure-pw").c_str(), X_OK) != 0) {
        return "pure-ftpd is not unpacked in " + std::string(kPureFtpdDir) +
               " (scripts/install-deps.sh --tests)";
    }
    if (geteuid() != 0) {
        return std::string("Debian's pure-ftpd takes no login unless started by root");
    }
    return std::nullopt;
}

unsigned PureFtpdTestServer::owner() {
    return kOwner;
}

PureFtpdTestServer::PureFtpdTestServer() : m_password(randomVirtualPassword()) {
    start(nullptr);
}

PureFtpdTestServer::PureFtpdTestServer(const TestCertificates::Pair& certificate)
    : m_tls(true), m_password(randomVirtualPassword()) {
    start(&certificate);
}

void PureFtpdTestServer::start(const TestCertificates::Pair* certificate) {
    chmod(m_dir.path().c_str(), 0755);
    std::filesystem::create_directory(root());
    if (chown(root().c_str(), kOwner, kOwner) != 0) {
        throw std::runtime_error("chown failed");
    }
    // A crypt(3) hash: pure-pw's own would be argon2 at a cost that takes seconds a login.
    const std::string hash = cryptHashOf(m_password);
    // "/./" locks the session into the folder.
    writeBytes(m_dir.file("passwd"), m_user + ":" + hash + ":" + std::to_string(kOwner) + ":" +
                                         std::to_string(kOwner) + "::" + root().string() +
                                         "/./::::::::::::\n");
    std::string made;
    if (runShell(program("/usr/bin/pure-pw") + " mkdb '" + m_dir.file("pdb") + "' -f '" +
                     m_dir.file("passwd") + "' 2>&1",
                 &made) != 0) {
        throw std::runtime_error("pure-pw mkdb failed: " + made);
    }
    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
        m_port = freeLoopbackPort();
        // -E no anonymous logins, -H no name lookups, -A every session locked in, -u 1
        // any uid but root's may log in, -D dot files listed (our temporary names).
        std::vector<std::string> arguments{program("/usr/sbin/pure-ftpd"),
                                           "-S",
                                           "127.0.0.1," + std::to_string(m_port),
                                           "-l",
                                           "puredb:" + m_dir.file("pdb"),
                                           "-E",
                                           "-H",
                                           "-A",
                                           "-u",
                                           "1",
                                           "-D",
                                           "-4"};
        if (certificate != nullptr) {
            // -Y 3: TLS for the login and every data connection, or no session.
            arguments.insert(arguments.end(),
                             {"-Y", "3", "-2", certificate->certificate + "," + certificate->key});
        }
        auto process = std::make_unique<ChildProcess>(arguments, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (loopbackAccepts(m_port)) {
                m_process = std::move(process);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!m_process) {
        throw std::runtime_error("pure-ftpd did not start");
    }
}

PureFtpdTestServer::~PureFtpdTestServer() = default;

std::string PureFtpdTestServer::address() const {
    return (m_tls ? "ftpes://127.0.0.1:" : "127.0.0.1:") + std::to_string(m_port);
}
