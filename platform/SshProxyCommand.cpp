// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SshProxyCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/CInternetSession.h"

namespace {

// Where the shell stands at a point of the command line.
enum class Quoting { None, Single, Double };

bool isPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

// `value` written so that the shell takes it as literal text where it stands: a host, port
// or user name from a session file or the configuration is data, never shell code.
std::string quotedFor(Quoting where, const std::string& value) {
    std::string out;
    if (where == Quoting::None) {
        if (!value.empty() && std::all_of(value.begin(), value.end(), isPlain)) {
            return value;
        }
        out.push_back('\'');
    }
    for (const char c : value) {
        if (where == Quoting::Double) {
            if (c == '$' || c == '`' || c == '"' || c == '\\') {
                out.push_back('\\');
            }
            out.push_back(c);
        } else if (c == '\'') {
            out.append(R"('\'')");  // ends the quote, an escaped quote, a new quote
        } else {
            out.push_back(c);
        }
    }
    if (where == Quoting::None) {
        out.push_back('\'');
    }
    return out;
}

// The program a command line starts when its first word is a plain name or path, which
// the shell takes as it is; empty when the shell would change it first (quotes, variables,
// an assignment) and only the shell can tell.
std::string programOf(std::string_view line) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(start);
    std::string_view word = line.substr(0, line.find_first_of(" \t"));
    if (word == "exec") {
        return programOf(line.substr(word.size()));
    }
    for (const char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                           c == '+';
        if (!plain) {
            return {};
        }
    }
    return std::string(word);
}

// Whether /bin/sh would find `program` and could run it.
bool runnable(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        const std::string candidate =
            (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string SshProxyCommand::expanded(const std::string& command, const std::string& host, int port,
                                      const std::string& user, const std::string& givenHost) {
    std::string out;
    Quoting where = Quoting::None;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c != '%' || i + 1 == command.size()) {
            out += c;
            if (c == '\\' && where != Quoting::Single && i + 1 < command.size()) {
                out += command[++i];  // an escaped character: no quote starts or ends here
            } else if (c == '\'' && where != Quoting::Double) {
                where = where == Quoting::Single ? Quoting::None : Quoting::Single;
            } else if (c == '"' && where != Quoting::Single) {
                where = where == Quoting::Double ? Quoting::None : Quoting::Double;
            }
            continue;
        }
        switch (command[++i]) {
            case 'h':
                out += quotedFor(where, host);
                break;
            case 'n':
                out += quotedFor(where, givenHost.empty() ? host : givenHost);
                break;
            case 'p':
                out += quotedFor(where, std::to_string(port));
                break;
            case 'r':
                out += quotedFor(where, user);
                break;
            case '%':
                out += '%';
                break;
            default:
                out += '%';
                out += command[i];
        }
    }
    return out;
}

SshProxyCommand::SshProxyCommand(const std::string& command, const std::string& host, int port,
                                 const std::string& user, const std::string& givenHost) {
    const CInternetException cannot(InternetError::CannotConnect,
                                    "The ProxyCommand for the server could not be started.");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw cannot;
    }
    const std::string line = expanded(command, host, port, user, givenHost);
    // Said here, by name: the shell's "ssh: not found" would only show as the server
    // ending the connection.
    const std::string program = programOf(line);
    if (!program.empty() && !runnable(program)) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw CInternetException(
            InternetError::CannotConnect,
            program == "ssh" || program.ends_with("/ssh")
                ? "ProxyJump and ProxyCommand need OpenSSH's ssh, which is not installed "
                  "(Debian's package openssh-client)."
                : "The ProxyCommand's program " + program + " is not installed.");
    }
    // Everything the child needs is made before fork: after it, only async-signal-safe
    // calls. A line of one command that starts with its program has the shell become it,
    // as ssh has it, so that the command is the child we end with the connection: dash
    // would otherwise wait for it as its own child, and the command would outlive the
    // connection. A line that says exec itself, starts otherwise (an assignment, a quoted
    // word) or may hold more than one command is run as it stands.
    const std::size_t first = line.find_first_not_of(" \t");
    const bool execs =
        first != std::string::npos && line.compare(first, 4, "exec") == 0 &&
        (line.size() == first + 4 || line[first + 4] == ' ' || line[first + 4] == '\t');
    const bool one = line.find_first_of(";&|\n") == std::string::npos;
    const std::string execLine = !program.empty() && !execs && one ? "exec " + line : line;
    const char* argv[] = {"/bin/sh", "-c", execLine.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(pair[1], STDIN_FILENO) < 0 || ::dup2(pair[1], STDOUT_FILENO) < 0) {
            _exit(127);
        }
        ::execv("/bin/sh", const_cast<char* const*>(argv));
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
