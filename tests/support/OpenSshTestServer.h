// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

// A real OpenSSH server (Debian's openssh-server, /usr/sbin/sshd in the foreground) on
// 127.0.0.1 at a free port, with a configuration of its own: host keys made for it (an RSA
// key alone unless told otherwise); password login for one system account made for it
// (TestAccount), and SFTP only (internal-sftp), starting in a fresh folder that the account
// owns.
class OpenSshTestServer {
public:
    // Why this server cannot run here (not root, no sshd), or nothing when it can.
    static std::optional<std::string> unavailable();

    // keyTypes: ssh-keygen's names ("rsa", "ed25519"); the first is the key reported below.
    explicit OpenSshTestServer(const std::vector<std::string>& keyTypes = {"rsa"});
    ~OpenSshTestServer();
    OpenSshTestServer(const OpenSshTestServer&) = delete;
    OpenSshTestServer& operator=(const OpenSshTestServer&) = delete;

    // "sftp://127.0.0.1:PORT".
    std::string address() const;
    int port() const { return m_port; }
    const std::string& user() const { return m_account->name(); }
    const std::string& password() const { return m_account->password(); }
    // The login folder.
    std::filesystem::path root() const { return m_dir.path() / "home"; }
    // Makes a folder under the login folder that the account may write to.
    void makeFolder(const std::string& name) const;

    // The first host key in OpenSSH's public form: type ("ssh-rsa") and base64 blob.
    const std::string& keyType() const { return m_keyType; }
    const std::string& keyBase64() const { return m_keyBase64; }
    // "[127.0.0.1]:PORT TYPE BASE64".
    std::string knownHostsLine() const;
    // That line for each of its keys, each with its line end.
    std::string knownHostsLines() const;

    // sshd's log so far, and the password logins in it.
    std::string log() const;
    int loginCount() const;

private:
    TempDir m_dir;
    std::unique_ptr<TestAccount> m_account;
    int m_port = 0;
    int m_pid = -1;
    std::string m_keyType, m_keyBase64;
    std::vector<std::string> m_publicKeys;  // "TYPE BASE64"
};
