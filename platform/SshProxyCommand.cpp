// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SshProxyCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/CInternetSession.h"

// Runs a shell command as a child process and gives the caller a socket connected to its standard
// input and output. The constructor expands the command line, creates the socket pair, forks, and
// keeps the child's pid and the parent's end. The caller takes that end with takeSocket() and then
// has to close it; otherwise the destructor does. The object has to outlive the connection,
// because its destructor ends the command in either case.
std::string SshProxyCommand::expanded(const std::string& command, const std::string& host, int port,
                                      const std::string& user) {
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        // A lone % at the very end has nothing to escape and is copied as it is.
        if (command[i] != '%' || i + 1 == command.size()) {
            out += command[i];
            continue;
        }
        switch (command[++i]) {
            case 'h':
                out += host;
                break;
            case 'p':
                out += std::to_string(port);
                break;
            case 'r':
                out += user;
                break;
            case '%':
                out += '%';
                break;
            // An unknown escape stays in the line unchanged: %x comes out as %x.
            default:
                out += '%';
                out += command[i];
        }
    }
    return out;
}

SshProxyCommand::SshProxyCommand(const std::string& command, const std::string& host, int port,
                                 const std::string& user) {
    const CInternetException cannot(InternetError::CannotConnect,
                                    "The ProxyCommand for the server could not be started.");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw cannot;
    }
    const std::string line = expanded(command, host, port, user);
    // Everything the child needs is made before fork: after it, only async-signal-safe
    // calls.
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so they survive execv while both
        // original descriptors close. The command thus holds no copy of the parent's end.
        if (::dup2(pair[1], STDIN_FILENO) < 0 || ::dup2(pair[1], STDOUT_FILENO) < 0) {
            _exit(127);
        }
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        // Reached only when execv fails. _exit skips the exit handlers and buffered output the
        // child has copied from the parent.
        _exit(127);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        throw cannot;
    }
    m_pid = pid;
    m_socket = pair[0];
    // Our end never blocks, as a TCP socket of the connection would not.
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
}

SshProxyCommand::~SshProxyCommand() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
    ::kill(m_pid, SIGTERM);
    // Waiting collects the child so that no zombie remains; a signal that interrupts the wait only
    // restarts it.
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int SshProxyCommand::takeSocket() {
    // Leaving -1 behind keeps the destructor from closing a descriptor the caller now owns; a
    // second call returns -1.
    return std::exchange(m_socket, -1);
}
