// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// How SFTP logs in besides the password, the way OpenSSH's client does: the SSH agent,
// the identity files, the user's default keys and ~/.ssh/config. The program leaves the
// folders and the agent empty (the user's own); tests point them at their own.
struct SshLogin {
    // The folder of the default keys (id_ed25519, id_ecdsa, id_rsa) and of `config`;
    // empty: ~/.ssh.
    std::string sshFolder;
    // The OpenSSH client configuration read for the host typed; empty: sshFolder/config.
    // "none" reads none.
    std::string configFile;
    // Keys named for the destination (a site setting, --identity), tried before the
    // default keys, as OpenSSH's -i.
    std::vector<std::string> identityFiles;
    // The system's known_hosts, read beside the user's; empty: /etc/ssh/ssh_known_hosts.
    std::string systemKnownHostsFile;
    // The agent's socket; nothing: $SSH_AUTH_SOCK; empty: no agent.
    std::optional<std::string> agentSocket;
    // Asks for the passphrase of a key file the server would take; nothing when none is
    // given. Called on a thread of the connection's own, while the caller's thread waits.
    std::function<std::optional<std::string>(const std::string& keyFile)> askPassphrase;
};

// The passphrases given in one session, so each key is asked about once, whatever the
// number of logins. Safe to share between connections on several threads.
class PassphraseCache {
public:
    // The passphrase for `keyFile`: the one given before, or asked now through `ask` (an
    // answer of nothing is kept too, and not asked again).
    std::optional<std::string> get(
        const std::string& keyFile,
        const std::function<std::optional<std::string>(const std::string&)>& ask);

private:
    std::mutex m_mutex;
    std::map<std::string, std::optional<std::string>> m_given;
};
