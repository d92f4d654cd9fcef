#include "tests/support/FtpTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <regex>
#include <stdexcept>

extern char** environ;

std::string debianPython() { return "/usr/bin/python3"; }

FtpTestServer::FtpTestServer(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string python = debianPython();
    const std::string dir = m_root.path().string();
    std::vector<std::string> args = {python, "-u", "-m", "pyftpdlib", "-D", "-i", "127.0.0.1", "-p",
                                     "0",    "-w", "-d", dir,        "-u", m_user, "-P", m_password};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + python);
    }
    m_pid = pid;
    m_reader = std::thread([this, fd = pipeFds[0]] { drain(fd); });

    // The start-up line names the port the server chose.
    const std::regex started(R"(starting FTP server on 127\.0\.0\.1:(\d+))");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = log();
        if (std::regex_search(text, match, started)) {
            m_port = std::stoi(match[1]);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("FTP test server did not start: " + log());
}

FtpTestServer::~FtpTestServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

void FtpTestServer::drain(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        std::lock_guard lock(m_mutex);
        m_log.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
}

std::string FtpTestServer::address() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string FtpTestServer::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

int FtpTestServer::loginCount() const {
    const std::string text = log();
    const std::string needle = "USER '" + m_user + "' logged in.";
    int count = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        ++count;
    }
    return count;
}
