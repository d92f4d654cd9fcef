// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

// A real SFTP server (Debian's python3-asyncssh, tests/fixtures/sftp_server.py) on
// 127.0.0.1 at a port it picks, with a fresh Ed25519 host key and one password account
// whose login directory is a fresh temporary folder.
class SftpTestServer {
public:
    enum class Login {
        Password,
        KeyboardInteractive,  // that alone, with one "Password:" prompt
    };

    // `misbehaviour`: what the server does on purpose (see tests/fixtures/sftp_server.py),
    // e.g. {"no-posix-rename", "refuse-renames=2"}.
    SftpTestServer(std::string user = "tester", std::string password = "secret",
                   Login login = Login::Password, std::vector<std::string> misbehaviour = {});
    ~SftpTestServer();
    SftpTestServer(const SftpTestServer&) = delete;
    SftpTestServer& operator=(const SftpTestServer&) = delete;

    // "sftp://127.0.0.1:PORT".
    std::string address() const;
    int port() const { return m_port; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    const std::filesystem::path& root() const { return m_root.path(); }

    // The host key in OpenSSH's public form: type and base64 blob.
    const std::string& keyType() const { return m_keyType; }
    const std::string& keyBase64() const { return m_keyBase64; }
    // The known_hosts line for this server: "[127.0.0.1]:PORT TYPE BASE64".
    std::string knownHostsLine() const;

    std::string log() const;
    int loginCount() const;
    // Stops the server from answering anything, or lets it go on; its connections stay.
    void freeze(bool frozen) const;

private:
    std::string m_user, m_password;
    TempDir m_root;
    TempDir m_keyDir;
    ChildProcess m_process;
    int m_port = 0;
    std::string m_keyType, m_keyBase64;
};
