// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// Runs other programs for tests through posix_spawn, either waited for to their end or left
// running beside the test. A running program's output and errors share one pipe; a reader thread
// appends what arrives to m_log under m_mutex, and the waits poll copies of that text. Teardown
// signals the program, reaps it, and only then joins the reader, which ends once no process holds
// the pipe's writing end.
extern char** environ;

// The pointers lead into the strings themselves, so `args` must outlive the result and stay
// unchanged until the exec or spawn call is done.
std::vector<char*> execArgs(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

int occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    // The search resumes one character on, not past the match, so overlapping matches count: "aa"
    // stands twice in "aaa".
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        ++count;
    }
    return count;
}

int runToEnd(std::vector<std::string> args, const StreamFiles& streams,
             const std::vector<std::string>& environment) {
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& own : environment) {
            // The name is compared with its "=", so "HOME=/x" replaces "HOME=/root" but leaves
            // "HOMEPAGE=y" alone.
            const auto name = own.substr(0, own.find('=') + 1);
            replaced = replaced || entry.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    std::vector<char*> argv = execArgs(args);
    std::vector<char*> envp = execArgs(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.in.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    }
    if (!streams.out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!streams.err.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    int status = -1;
    // On failure posix_spawnp returns an error number and `status` keeps its -1; a program ended
    // by a signal also gives -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        waitpid(pid, &status, 0);
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

ChildProcess::ChildProcess(std::vector<std::string> args, int stopSignal)
    : m_stopSignal(stopSignal) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv = execArgs(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + args[0]);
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
        std::lock_guard lock(m_mutex);
        m_ended = true;
    });
}

ChildProcess::~ChildProcess() {
    kill(m_pid, m_stopSignal);
    waitpid(m_pid, nullptr, 0);
    m_reader.join();
}

void ChildProcess::signal(int number) const {
    kill(m_pid, number);
}

std::string ChildProcess::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::optional<std::vector<std::string>> ChildProcess::waitFor(
    const std::regex& pattern, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::smatch match;
        const bool ended = outputEnded();
        const std::string text = log();
        if (std::regex_search(text, match, pattern)) {
            return std::vector<std::string>(match.begin(), match.end());
        }
        if (ended || std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const bool ended = outputEnded();
        if (log().find(text) != std::string::npos) {
            return true;
        }
        if (ended || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::outputEnded() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}
