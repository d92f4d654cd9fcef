// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/VsftpdTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/VsftpdAccount.h"

extern char** environ;

namespace {

// Writes a vsftpd configuration into a temporary folder, runs the server on a loopback port and
// answers questions about it from its log. Whether the program is root decides between a login
// with the VsftpdAccount and an anonymous one; user() and password() ask the same question as the
// constructor, so they match the configuration. m_pid marks success: it stays negative until a
// server accepts connections, and the destructor ends and reaps that process.
constexpr char kVsftpd[] = "/usr/sbin/vsftpd";

// Without root, vsftpd runs as the test's own user (run_as_launching_user), which cannot
// log in local accounts: it takes an anonymous login, with the same TLS and upload rights.
bool asOrdinaryUser() {
    return geteuid() != 0;
}

}  // namespace

std::optional<std::string> VsftpdTestServer::unavailable() {
    if (access(kVsftpd, X_OK) != 0) {
        return "vsftpd is not installed (scripts/install-deps.sh)";
    }
    return std::nullopt;
}

VsftpdTestServer::VsftpdTestServer(Tls tls, const TestCertificates::Pair& certificate,
                                   int maxPerAddress, int port, bool tls12Only)
    : m_tls(tls) {
    chmod(m_dir.path().c_str(), 0755);
    std::filesystem::create_directory(root());
    const bool ordinary = asOrdinaryUser();
    if (!ordinary &&
        runShell("chown " + VsftpdAccount::get().name() + " '" + root().string() + "'") != 0) {
        throw std::runtime_error("chown failed");
    }
    const std::string emptyDir = ordinary ? m_dir.file("empty") : "/var/run/vsftpd/empty";
    std::filesystem::create_directories(emptyDir);
    // The login: a local account, or as an ordinary user an anonymous one that may write.
    const std::string login =
        ordinary ? "run_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nanon_root=" +
                       root().string() +
                       "\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                       "anon_other_write_enable=YES\nanon_umask=022\nallow_anon_ssl=YES\n"
                       "force_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                 : "anonymous_enable=NO\nlocal_enable=YES\nlocal_umask=022\nlocal_root=" +
                       root().string() + "\npam_service_name=" + VsftpdAccount::pamService() + "\n";
    for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt) {
        m_port = port > 0 ? port : freeLoopbackPort();
        const std::string config = m_dir.file("vsftpd.conf");
        std::ofstream out(config, std::ios::trunc);
        out << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << m_port
            << "\nbackground=NO\nwrite_enable=YES\n"
            << login << (tls == Tls::None ? "ssl_enable=NO" : "ssl_enable=YES")
            << "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
               "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file="
            << certificate.certificate << "\nrsa_private_key_file=" << certificate.key
            << "\nimplicit_ssl=" << (tls == Tls::Implicit ? "YES" : "NO")
            << "\npasv_enable=YES\npasv_address=127.0.0.1\nport_enable=NO\n"
               "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
               "log_ftp_protocol=YES\nxferlog_enable=YES\nsyslog_enable=NO\nvsftpd_log_file="
            << m_dir.file("vsftpd.log") << "\nsecure_chroot_dir=" << emptyDir
            << "\nmax_per_ip=" << maxPerAddress << "\n";
        out.close();

        std::vector<std::string> args = {kVsftpd, config};
        std::vector<char*> argv = execArgs(args);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view(*e).starts_with("OPENSSL_CONF=")) {
                environment.emplace_back(*e);
            }
        }
        if (tls12Only) {
            writeBytes(m_dir.file("openssl.cnf"),
                       "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\n"
                       "system_default = tls12\n[tls12]\nMaxProtocol = TLSv1.2\n");
            environment.push_back("OPENSSL_CONF=" + m_dir.file("openssl.cnf"));
        }
        std::vector<char*> envp = execArgs(environment);
        const std::string output = m_dir.file("vsftpd.out");
        // vsftpd ends with the test program, even one that dies: a listener left behind
        // would outlive the run. Only async-signal-safe calls after fork.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (getppid() != parent || fd < 0 || dup2(fd, STDOUT_FILENO) < 0 ||
                dup2(fd, STDERR_FILENO) < 0) {
                _exit(127);
            }
            execve(kVsftpd, argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0) {
            throw std::runtime_error("cannot start vsftpd");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                break;  // it failed, most likely on a port taken meanwhile
            }
            if (loopbackAccepts(m_port)) {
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
        std::ifstream in(m_dir.file("vsftpd.out"));
        throw std::runtime_error("vsftpd did not start: " +
                                 std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

// Runs only for a server that started: the constructor throws otherwise, and no destructor follows
// then. waitpid reaps the listener, so no zombie stays behind.
VsftpdTestServer::~VsftpdTestServer() {
    // SIGTERM ends the listener; the sessions it started end with their connections.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

std::string VsftpdTestServer::address() const {
    if (m_tls == Tls::None) {
        return authority();
    }
    return (m_tls == Tls::Explicit ? "ftpes://" : "ftps://") + authority();
}

std::string VsftpdTestServer::authority() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string VsftpdTestServer::user() const {
    return asOrdinaryUser() ? "anonymous" : VsftpdAccount::get().name();
}

std::string VsftpdTestServer::password() const {
    return asOrdinaryUser() ? "quarvel@example.invalid" : VsftpdAccount::get().password();
}

std::string VsftpdTestServer::log() const {
    return readBytes(m_dir.path() / "vsftpd.log");
}

int VsftpdTestServer::commandCount(const std::string& verb) const {
    // The quote after the verb is left out of the search text, so that a command with an argument,
    // such as "STOR a.bin", is counted too.
    return occurrences(log(), "FTP command: Client \"127.0.0.1\", \"" + verb);
}

int VsftpdTestServer::loginCount() const {
    return occurrences(log(), "OK LOGIN");
}
