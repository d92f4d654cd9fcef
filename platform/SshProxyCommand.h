// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// A ProxyCommand of ~/.ssh/config (ProxyJump comes as one too: libssh turns it into
// OpenSSH's "ssh -W"): the command run by /bin/sh with its standard input and output on
// one end of a socket pair, the SSH connection speaking over the other. Its standard error
// stays the program's, where OpenSSH's client would ask its own questions.
class SshProxyCommand {
public:
    // Expands %h, %n, %p, %r and %% as OpenSSH does and starts the command. Raises
    // CInternetException (CannotConnect) when it cannot be started, or when the program it
    // names is not installed (OpenSSH's ssh, for a ProxyJump). `givenHost` is the host as
    // typed, before the configuration's HostName (empty: the same as `host`).
    SshProxyCommand(const std::string& command, const std::string& host, int port,
                    const std::string& user, const std::string& givenHost = {});
    // Ends the command (SIGTERM) and waits for it.
    ~SshProxyCommand();
    SshProxyCommand(const SshProxyCommand&) = delete;
    SshProxyCommand& operator=(const SshProxyCommand&) = delete;

    // Our end of the pair, for the caller to own from here.
    int takeSocket();

    // The command as run, its escapes expanded: %h the host, %n the host as typed, %p the
    // port, %r the user name. Each value is quoted for the shell where it stands (outside
    // quotes, inside single or inside double quotes), so that it is always literal text:
    // a name that holds "$(...)", a quote or a ";" runs nothing.
    static std::string expanded(const std::string& command, const std::string& host, int port,
                                const std::string& user, const std::string& givenHost = {});

private:
    int m_pid = -1;
    int m_socket = -1;
};
