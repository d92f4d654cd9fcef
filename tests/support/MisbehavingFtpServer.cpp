#include "tests/support/MisbehavingFtpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <vector>

#include "tests/support/FtpTestServer.h"

extern char** environ;

namespace {

const char* modeName(MisbehavingFtpServer::Mode mode) {
    using Mode = MisbehavingFtpServer::Mode;
    switch (mode) {
        case Mode::WellBehaved:
            return "well-behaved";
        case Mode::Silent:
            return "silent";
        case Mode::HangUp:
            return "hang-up";
        case Mode::Busy:
            return "busy";
        case Mode::RefuseLogin:
            return "refuse-login";
        case Mode::DropAfterUpload:
            return "drop-after-upload";
        case Mode::DropInUpload:
            return "drop-in-upload";
        case Mode::MuteInUpload:
            return "mute-in-upload";
        case Mode::StallInUpload:
            return "stall-in-upload";
        case Mode::RefuseActive:
            return "refuse-active";
        case Mode::NoConnectBack:
            return "no-connect-back";
    }
    return "";
}

}  // namespace

MisbehavingFtpServer::MisbehavingFtpServer(Mode mode, int n) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string python = debianPython();
    std::vector<std::string> args = {
        python, "-u", std::string(QUARVEL_TEST_FIXTURES) + "/misbehaving_ftp_server.py",
        modeName(mode), std::to_string(n)};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + python);
    }
    m_pid = pid;
    m_reader = std::thread([this, fd = pipeFds[0]] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(m_mutex);
            m_log.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
    });

    const std::regex listening(R"(listening on (\d+))");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = log();
        if (std::regex_search(text, match, listening)) {
            m_port = std::stoi(match[1]);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string output = log();
    stop();
    throw std::runtime_error("misbehaving FTP server did not start: " + output);
}

MisbehavingFtpServer::~MisbehavingFtpServer() {
    stop();
}

void MisbehavingFtpServer::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

std::string MisbehavingFtpServer::address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string MisbehavingFtpServer::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

int MisbehavingFtpServer::loginCount() const {
    const std::string text = log();
    int count = 0;
    for (auto pos = text.find("logged in\n"); pos != std::string::npos;
         pos = text.find("logged in\n", pos + 1)) {
        ++count;
    }
    return count;
}

bool MisbehavingFtpServer::waitFor(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
