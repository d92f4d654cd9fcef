// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// A ProxyCommand of ~/.ssh/config (ProxyJump comes as one too: libssh turns it into
// OpenSSH's "ssh -W"): the command run by /bin/sh with its standard input and output on
// one end of a socket pair, the SSH connection speaking over the other. Its standard error
// stays the program's, where OpenSSH's client would ask its own questions.
class SshProxyCommand {
public:
    // Expands %h, %p, %r and %% as OpenSSH does and starts the command. Raises
    // CInternetException (CannotConnect) when it cannot be started, or when the program it
    // names is not installed (OpenSSH's ssh, for a ProxyJump).
    SshProxyCommand(const std::string& command, const std::string& host, int port,
                    const std::string& user);
    // Ends the command (SIGTERM) and waits for it.
    ~SshProxyCommand();
    SshProxyCommand(const SshProxyCommand&) = delete;
    SshProxyCommand& operator=(const SshProxyCommand&) = delete;

    // Our end of the pair, for the caller to own from here.
    int takeSocket();

    // The command as run, its escapes expanded.
    static std::string expanded(const std::string& command, const std::string& host, int port,
                                const std::string& user);

private:
    int m_pid = -1;
    int m_socket = -1;
};
