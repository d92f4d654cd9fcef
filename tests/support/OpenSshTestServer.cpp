// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/OpenSshTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestCertificates.h"

namespace {

// Runs a private sshd on loopback that serves SFTP from a folder inside the test's own temporary
// one. The constructor settles the account, makes the host keys, then writes a configuration and
// forks sshd, again with a new port if it does not come up. All processes of the server append to
// sshd.log, from which the start-up check and the login counts are read. Keys for public-key
// logins are added afterwards through authorize().
constexpr char kSshd[] = "/usr/sbin/sshd";

std::string configFor(int port, const std::string& hostKeys, const std::string& user, bool password,
                      const std::string& authorizedKeys, const std::string& folder,
                      const std::string& settings) {
    // internal-sftp logs each request (VERBOSE), starting in the folder (-d).
    const std::string sftp = "internal-sftp -l VERBOSE -d " + folder;
    return settings + "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\n" + hostKeys +
           "PidFile none\nUsePAM no\nPasswordAuthentication " + (password ? "yes" : "no") +
           "\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
           "PermitRootLogin prohibit-password\nAuthorizedKeysFile " +
           authorizedKeys + "\nAllowUsers " + user +
           "\nStrictModes no\nUseDNS no\nLogLevel VERBOSE\nMaxStartups 50\n"
           "Subsystem sftp " +
           sftp + "\nForceCommand " + sftp +
           "\nAllowTcpForwarding no\nAllowAgentForwarding no\nX11Forwarding no\nPermitTTY no\n";
}

// Goes by the effective user, and gives an empty name when that user has no passwd entry.
std::string currentUser() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

}  // namespace

// Gives the reason the server cannot run here, or nothing when it can. Only a password login needs
// the separate test account, so that is asked about just for it.
std::optional<std::string> OpenSshTestServer::unavailable(Login login) {
    if (login == Login::Password) {
        if (auto why = TestAccount::unavailable()) {
            return why;
        }
    }
    if (access(kSshd, X_OK) != 0) {
        return "sshd is not installed (openssh-server; scripts/install-deps.sh)";
    }
    return std::nullopt;
}

OpenSshTestServer::OpenSshTestServer(const std::vector<std::string>& keyTypes, Login login,
                                     const std::string& settings) {
    // The account must reach its login folder inside the test's folder.
    chmod(m_dir.path().c_str(), 0755);
    std::filesystem::create_directory(root());
    if (login == Login::Password) {
        m_account = std::make_unique<TestAccount>("quarvel-sftp", root());
        m_user = m_account->name();
        m_password = m_account->password();
    } else {
        m_user = currentUser();
    }
    writeBytes(m_dir.path() / "authorized_keys", "");

    std::string hostKeys;
    for (const std::string& type : keyTypes) {
        const std::string key = m_dir.file("host_key_" + type);
        const std::string bits = type == "rsa" ? " -b 2048" : "";
        std::string output;
        if (runShell("ssh-keygen -q -t " + type + bits + " -N '' -C '' -f '" + key + "'",
                     &output) != 0) {
            throw std::runtime_error("the host key could not be made: " + output);
        }
        std::string publicType, publicKey;
        std::istringstream(readBytes(key + ".pub")) >> publicType >> publicKey;
        m_publicKeys.push_back(publicType + " " + publicKey);
        if (hostKeys.empty()) {
            m_keyType = publicType;
            m_keyBase64 = publicKey;
        }
        hostKeys += "HostKey " + key + "\n";
    }
    // sshd run by root will not start without its privilege-separation folder.
    if (geteuid() == 0) {
        std::filesystem::create_directories("/run/sshd");
    }

    const std::string logFile = m_dir.file("sshd.log");
    for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt) {
        m_port = freeLoopbackPort();
        const std::string config = m_dir.file("sshd_config");
        writeBytes(config, configFor(m_port, hostKeys, user(), login == Login::Password,
                                     m_dir.file("authorized_keys"), root().string(), settings));
        writeBytes(logFile, "");
        std::vector<std::string> args = {kSshd, "-D", "-e", "-f", config};
        std::vector<char*> argv = execArgs(args);
        // sshd ends with the test program, even one that dies: a listener left behind
        // would outlive the run. Only async-signal-safe calls after fork.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (getppid() != parent || fd < 0 || dup2(fd, STDOUT_FILENO) < 0 ||
                dup2(fd, STDERR_FILENO) < 0) {
                _exit(127);
            }
            execv(kSshd, argv.data());
            _exit(127);
        }
        if (pid < 0) {
            throw std::runtime_error("cannot start sshd");
        }
        const std::string listening =
            "Server listening on 127.0.0.1 port " + std::to_string(m_port) + ".";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                break;  // it failed, most likely on a port taken meanwhile
            }
            if (log().find(listening) != std::string::npos) {
                m_pid = pid;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (m_pid < 0) {
        throw std::runtime_error("sshd did not start: " + log());
    }
}

OpenSshTestServer::~OpenSshTestServer() {
    // SIGTERM ends the listener; the processes of open connections end with them.
    kill(m_pid, SIGTERM);
    // Waiting for the exit leaves no zombie behind.
    waitpid(m_pid, nullptr, 0);
}

void OpenSshTestServer::authorize(const std::string& publicKeyLine) const {
    const std::string file = m_dir.file("authorized_keys");
    // Each key needs a line of its own, so a missing newline is added and one already there is not
    // doubled.
    writeBytes(file, readBytes(file) + publicKeyLine + (publicKeyLine.ends_with('\n') ? "" : "\n"));
}

void OpenSshTestServer::makeFolder(const std::string& name) const {
    const std::filesystem::path folder = root() / name;
    std::filesystem::create_directories(folder);
    // The folder belongs to the user running the test, so with a separate test account it is
    // handed over. For a key login both are the same user and nothing changes hands.
    if (m_account && runShell("chown " + user() + " '" + folder.string() + "'") != 0) {
        throw std::runtime_error("chown failed");
    }
}

std::string OpenSshTestServer::address() const {
    return "sftp://127.0.0.1:" + std::to_string(m_port);
}

std::string OpenSshTestServer::knownHostsLine() const {
    return "[127.0.0.1]:" + std::to_string(m_port) + " " + m_keyType + " " + m_keyBase64;
}

std::string OpenSshTestServer::knownHostsLines() const {
    std::string lines;
    for (const std::string& key : m_publicKeys) {
        lines += "[127.0.0.1]:" + std::to_string(m_port) + " " + key + "\n";
    }
    return lines;
}

std::string OpenSshTestServer::log() const {
    return readBytes(m_dir.path() / "sshd.log");
}

int OpenSshTestServer::loginCount() const {
    const std::string text = log();
    // The space after the name keeps a longer name that begins the same from being counted.
    return occurrences(text, "Accepted password for " + user() + " ") +
           occurrences(text, "Accepted publickey for " + user() + " ");
}

int OpenSshTestServer::passwordTries() const {
    const std::string text = log();
    // Counts tries for whatever user name, accepted or not: two wrong passwords and then the right
    // one make three.
    return occurrences(text, "Accepted password for ") + occurrences(text, "Failed password for ");
}
