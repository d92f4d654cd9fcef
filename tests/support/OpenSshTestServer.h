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
// key alone unless told otherwise), SFTP only (internal-sftp) starting in a fresh folder,
// and login with the keys in its own authorized_keys file (authorize()).
//
// Login::Password also takes the password of one system account made for it (TestAccount),
// which owns the folder: sshd checks passwords only when it runs as root. Login::KeysOnly
// takes keys alone, for the user running the test, and runs as that user: no root needed.
class OpenSshTestServer {
public:
    enum class Login { Password, KeysOnly };

    // Why this server cannot run here (no sshd; not root for password login), or nothing.
    static std::optional<std::string> unavailable(Login login = Login::Password);

    // keyTypes: ssh-keygen's names ("rsa", "ed25519"); the first is the key reported below.
    // `settings`: sshd_config lines of the test's own ("RekeyLimit 1M\n"), which win over
    // the fixture's (sshd takes the first value given for a keyword).
    explicit OpenSshTestServer(const std::vector<std::string>& keyTypes = {"rsa"},
                               Login login = Login::Password, const std::string& settings = "");
    ~OpenSshTestServer();
    OpenSshTestServer(const OpenSshTestServer&) = delete;
    OpenSshTestServer& operator=(const OpenSshTestServer&) = delete;

    // "sftp://127.0.0.1:PORT".
    std::string address() const;
    int port() const { return m_port; }
    const std::string& user() const { return m_user; }
    // Empty for Login::KeysOnly.
    const std::string& password() const { return m_password; }
    // Lets the public key (an OpenSSH ".pub" line) log in.
    void authorize(const std::string& publicKeyLine) const;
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

    // sshd's log so far, the logins in it (any way), and the password tries (taken or not).
    std::string log() const;
    int loginCount() const;
    int passwordTries() const;

private:
    TempDir m_dir;
    std::unique_ptr<TestAccount> m_account;
    std::string m_user, m_password;
    int m_port = 0;
    int m_pid = -1;
    std::string m_keyType, m_keyBase64;
    std::vector<std::string> m_publicKeys;  // "TYPE BASE64"
};
