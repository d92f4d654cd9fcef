// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ProftpdTestServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/LoopbackPort.h"
#include "tests/support/VirtualPassword.h"

namespace {

// Starts one proftpd process on a loopback port from files it writes to a temporary folder, and
// answers questions about the sessions by reading the server's logs. The constructor works in a
// fixed order: login folder and its owner, password and group files, then configuration and start,
// with a new port for each try. The log methods read the files afresh on each call, so their
// results grow as sessions go on. The constructor, owner() and loginDirectory() each ask for the
// effective user, which therefore has to stay the same for the object's life.
constexpr char kProftpdDir[] = "/var/cache/quarvel-test/proftpd";

std::string proftpd() {
    return std::string(kProftpdDir) + "/usr/sbin/proftpd";
}

// A uid and gid that no account has: the session runs as this owner of the login folder.
constexpr int kOwner = 47'110;

}  // namespace

std::optional<std::string> ProftpdTestServer::unavailable() {
    if (access(proftpd().c_str(), X_OK) != 0) {
        return "proftpd is not unpacked in " + std::string(kProftpdDir) +
               " (scripts/install-deps.sh)";
    }
    return std::nullopt;
}

ProftpdTestServer::ProftpdTestServer(const TestCertificates::Pair& certificate,
                                     const std::string& protocols, bool allowStoreRestart,
                                     bool implicitTls)
    : m_password(randomVirtualPassword()), m_tls(!protocols.empty()), m_implicit(implicitTls) {
    chmod(m_dir.path().c_str(), 0755);
    std::filesystem::create_directory(root());
    // As root, the session changes to an owner of its own and is locked into the login
    // folder; as an ordinary user, proftpd runs as that user, which can neither change
    // owner nor lock the session in (the login folder is then seen by its full path).
    const bool ordinary = geteuid() != 0;
    const auto uid = ordinary ? geteuid() : static_cast<uid_t>(kOwner);
    const auto gid = ordinary ? getegid() : static_cast<gid_t>(kOwner);
    if (!ordinary && chown(root().c_str(), uid, gid) != 0) {
        throw std::runtime_error("chown failed");
    }
    std::string runAs = "User root\nGroup root\nDefaultRoot ~\n";
    if (ordinary) {
        const passwd* self = getpwuid(uid);
        const group* own = getgrgid(gid);
        if (self == nullptr || own == nullptr) {
            throw std::runtime_error("the test's own user has no name");
        }
        runAs = "User " + std::string(self->pw_name) + "\nGroup " + own->gr_name + "\n";
    }
    const std::string hash = cryptHashOf(m_password);
    writeBytes(m_dir.file("passwd"), m_user + ":" + hash + ":" + std::to_string(uid) + ":" +
                                         std::to_string(gid) + "::" + root().string() +
                                         ":/bin/false\n");
    writeBytes(m_dir.file("group"), m_user + ":x:" + std::to_string(gid) + ":\n");
    chmod(m_dir.file("passwd").c_str(), 0600);

    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
        m_port = freeLoopbackPort();
        std::ofstream out(m_dir.file("proftpd.conf"), std::ios::trunc);
        out << "ServerType standalone\nServerName \"quarvel test\"\nDefaultAddress 127.0.0.1\n"
               "SocketBindTight on\nUseIPv6 off\nPort "
            << m_port << "\n"
            << runAs
            << "UseReverseDNS off\nWtmpLog off\nDelayTable none\n"
               "ControlsEngine off\nRequireValidShell off\nUseFtpUsers off\nAuthPAM off\n"
               "AuthOrder mod_auth_file.c\nAuthUserFile "
            << m_dir.file("passwd") << "\nAuthGroupFile " << m_dir.file("group")
            << "\nUmask 022\nTransferLog " << m_dir.file("xferlog") << "\nPidFile "
            << m_dir.file("proftpd.pid") << "\nScoreboardFile " << m_dir.file("scoreboard")
            << "\nSystemLog " << m_dir.file("system.log") << "\nExtendedLog "
            << m_dir.file("commands.log") << " ALL\n<Directory />\n  AllowOverwrite on\n"
            << (allowStoreRestart ? "  AllowStoreRestart on\n" : "") << "</Directory>\n";
        if (m_tls) {
            out << "ModulePath " << kProftpdDir
                << "/usr/lib/proftpd\nLoadModule mod_tls.c\nTLSEngine on\nTLSLog "
                << m_dir.file("tls.log") << "\nTLSRequired on\nTLSProtocol " << protocols
                << "\nTLSECCertificateFile " << certificate.certificate
                << "\nTLSECCertificateKeyFile " << certificate.key << "\n"
                << (m_implicit ? "TLSOptions UseImplicitSSL\n" : "");
        }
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

// Members go in reverse order of declaration, so m_process is destroyed before m_dir, the folder
// that holds its files.
ProftpdTestServer::~ProftpdTestServer() = default;

std::string ProftpdTestServer::address() const {
    return (!m_tls       ? "127.0.0.1:"
            : m_implicit ? "ftps://127.0.0.1:"
                         : "ftpes://127.0.0.1:") +
           std::to_string(m_port);
}

unsigned ProftpdTestServer::owner() const {
    return geteuid() == 0 ? kOwner : geteuid();
}

std::string ProftpdTestServer::loginDirectory() const {
    return geteuid() == 0 ? "/" : root().string();
}

std::string ProftpdTestServer::log() const {
    return readBytes(m_dir.path() / "commands.log");
}

int ProftpdTestServer::commandCount(const std::string& verb) const {
    // The bracket that closes the date ties the match to the start of the command, so a file name
    // holding the verb does not count. It is a prefix match: "MLS" would count both MLSD and MLST.
    return occurrences(log(), "] \"" + verb);
}

int ProftpdTestServer::loginCount() const {
    // 230 is the reply to an accepted login, so a refused one (530) is not counted.
    return occurrences(log(), "\"PASS (hidden)\" 230");
}

std::string ProftpdTestServer::tlsLog() const {
    return readBytes(m_dir.path() / "tls.log");
}
