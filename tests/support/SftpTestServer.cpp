#include "tests/support/SftpTestServer.h"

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

SftpTestServer::SftpTestServer(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string python = debianPython();
    std::vector<std::string> args = {python,
                                     "-u",
                                     std::string(QUARVEL_TEST_FIXTURES) + "/sftp_server.py",
                                     m_root.path().string(),
                                     m_user,
                                     m_password,
                                     m_keyDir.file("host_key")};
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

    const std::regex started(R"(host key (\S+) (\S+)\s+listening on (\d+))");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = log();
        if (std::regex_search(text, match, started)) {
            m_keyType = match[1];
            m_keyBase64 = match[2];
            m_port = std::stoi(match[3]);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string output = log();
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_reader.join();
    throw std::runtime_error("SFTP test server did not start: " + output);
}

SftpTestServer::~SftpTestServer() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

std::string SftpTestServer::address() const {
    return "sftp://127.0.0.1:" + std::to_string(m_port);
}

std::string SftpTestServer::knownHostsLine() const {
    return "[127.0.0.1]:" + std::to_string(m_port) + " " + m_keyType + " " + m_keyBase64;
}

std::string SftpTestServer::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

int SftpTestServer::loginCount() const {
    const std::string text = log();
    const std::string needle = "logged in " + m_user;
    int count = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        ++count;
    }
    return count;
}
