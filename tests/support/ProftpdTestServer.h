// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

// A real FTP-over-TLS server (Debian's proftpd with mod_tls, unpacked by
// scripts/install-deps.sh) on 127.0.0.1 at a free port, with explicit TLS required for the
// login and all data, and TLS session reuse required on data connections (proftpd's
// default). Its one account, with a random password, lives in a password file of its own,
// so no system account is made; it logs in to a fresh folder, which it sees as "/" when run
// by root and by its full path when run by an ordinary user. It logs every command.
class ProftpdTestServer {
public:
    // Why this server cannot run here (proftpd not unpacked), or nothing.
    static std::optional<std::string> unavailable();

    // `protocols` as proftpd's TLSProtocol takes it ("TLSv1.2 TLSv1.3", "TLSv1.3"); empty:
    // clear text, without mod_tls (the certificate is not used). `allowStoreRestart`: APPE
    // (and REST before STOR) taken, which proftpd refuses by default. `implicitTls`: TLS
    // from the first byte ("ftps://").
    ProftpdTestServer(const TestCertificates::Pair& certificate,
                      const std::string& protocols = "TLSv1.2 TLSv1.3",
                      bool allowStoreRestart = false, bool implicitTls = false);
    ~ProftpdTestServer();
    ProftpdTestServer(const ProftpdTestServer&) = delete;
    ProftpdTestServer& operator=(const ProftpdTestServer&) = delete;

    // "ftpes://127.0.0.1:PORT" ("ftps://" with implicit TLS), or "127.0.0.1:PORT" in clear
    // text.
    std::string address() const;
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    // The folder the account logs in to, and the name the server gives it.
    std::filesystem::path root() const { return m_dir.path() / "home"; }
    std::string loginDirectory() const;
    // The owner (user and group id) the account's session runs as, for files it must own.
    unsigned owner() const;

    // Every command the server was sent, one line each ("... \"STOR a.htm\" 226 5").
    std::string log() const;
    // Lines of the log that record a command of this verb ("USER", "STOR").
    int commandCount(const std::string& verb) const;
    int loginCount() const;
    // What mod_tls logged (handshakes, refused session reuse).
    std::string tlsLog() const;

private:
    TempDir m_dir;
    std::string m_user = "quarvel";
    std::string m_password;
    int m_port = 0;
    bool m_tls = true;
    bool m_implicit = false;
    std::unique_ptr<ChildProcess> m_process;
};
