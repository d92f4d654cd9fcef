// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

// A real FTP-over-TLS server (Debian's vsftpd) on 127.0.0.1 at a free port, TLS required
// for the login and all data, logging in to a fresh folder: as root, the test program's own
// local account (VsftpdAccount); as an ordinary user, vsftpd runs as that user and takes an
// anonymous login with the same rights (user() and password() say which). It logs every
// command it was sent.
class VsftpdTestServer {
public:
    enum class Tls {
        Explicit,  // AUTH TLS on the FTP port: "ftpes://"
        Implicit,  // TLS from the first byte: "ftps://"
        None,      // clear text (the certificate is not used): "127.0.0.1:PORT"
    };

    // Why these servers cannot run here (no vsftpd), or nothing when they can.
    static std::optional<std::string> unavailable();

    // `maxPerAddress` above 0 limits the connections one address may have at once; a
    // `port` above 0 is taken instead of a free one (a server of the same address again).
    // `tls12Only`: TLS 1.3 is not offered (through OpenSSL's configuration, which vsftpd
    // has no setting for).
    VsftpdTestServer(Tls tls, const TestCertificates::Pair& certificate, int maxPerAddress = 0,
                     int port = 0, bool tls12Only = false);
    ~VsftpdTestServer();
    VsftpdTestServer(const VsftpdTestServer&) = delete;
    VsftpdTestServer& operator=(const VsftpdTestServer&) = delete;

    // "ftpes://127.0.0.1:PORT" or "ftps://127.0.0.1:PORT".
    std::string address() const;
    // "127.0.0.1:PORT".
    std::string authority() const;
    int port() const { return m_port; }
    std::string user() const;
    std::string password() const;
    // The folder the account logs in to.
    std::filesystem::path root() const { return m_dir.path() / "home"; }

    std::string log() const;
    // Lines of the log that record a command of this verb ("USER", "PASS", "STOR").
    int commandCount(const std::string& verb) const;
    int loginCount() const;

private:
    Tls m_tls;
    TempDir m_dir;
    int m_port = 0;
    int m_pid = -1;
};
