// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/RunningQuarvel.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/RunQuarvel.h"

// Forks and runs the program with its streams redirected, then lets the test signal it, wait for
// it and read its terminal. wait() also drains the terminal while it polls, and terminalOutput()
// returns all the text gathered so far, not just the new part. Once wait() has given a status the
// child is reaped and its pid may be reused: m_ended keeps the destructor from killing it then,
// and signal() belongs before that point.
extern char** environ;

RunningQuarvel::RunningQuarvel(std::vector<std::string> args,
                               const std::vector<std::string>& environment,
                               const std::string& outFile, const std::string& errFile,
                               bool terminal) {
    args.insert(args.begin(), QUARVEL_BINARY);
    // Its HOME and XDG folders beside its output, in the test's folder.
    const std::vector<std::string> own =
        withOwnFolders(std::filesystem::absolute(outFile).parent_path(), environment);
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& mine : own) {
            replaced =
                replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    std::vector<char*> argv = execArgs(args);
    std::vector<char*> envp = execArgs(env);
    int follower = -1;
    if (terminal) {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 24;
        if (openpty(&m_terminal, &follower, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
    }
    m_pid = fork();
    if (m_pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            terminal ? follower : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (terminal) {
            setsid();
            ioctl(follower, TIOCSCTTY, 0);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (follower >= 0) {
        close(follower);
    }
    if (m_pid < 0) {
        throw std::runtime_error("cannot start the program");
    }
}

RunningQuarvel::~RunningQuarvel() {
    if (!m_ended && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_terminal >= 0) {
        close(m_terminal);
    }
}

void RunningQuarvel::signal(int number) const {
    kill(m_pid, number);
}

std::optional<int> RunningQuarvel::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        terminalOutput();  // a full terminal would hold the program up
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_ended = true;
            // Collects what was written between the last read and the end.
            terminalOutput();
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Checked after waitpid, so even a timeout of zero looks once.
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string RunningQuarvel::terminalOutput() {
    while (m_terminal >= 0) {
        pollfd ready{m_terminal, POLLIN, 0};
        // A zero timeout keeps this from blocking. After the program ends, POLLIN stays set only
        // while unread output is left.
        if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = read(m_terminal, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        m_terminalText.append(buffer, static_cast<std::size_t>(n));
    }
    return m_terminalText;
}
