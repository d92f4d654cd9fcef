// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <openssl/ossl_typ.h>

#include <memory>
#include <string>

#include "platform/FtpTlsChannel.h"
#include "platform/TlsSessionReuse.h"

class CertificateCheck;

// The TLS of one FTP connection of our own: TLS 1.2 or later, the certificate check that
// decides every handshake (the same as over libcurl), and the control connection's session,
// which each data connection resumes. Every channel it makes names the server (SNI) by the
// host it was given, also on the data connections, which go to the server's address.
class FtpTlsContext {
public:
    // Raises CInternetException (InternalError) when OpenSSL cannot be set up.
    FtpTlsContext(std::string host, std::shared_ptr<CertificateCheck> check);
    ~FtpTlsContext();
    FtpTlsContext(const FtpTlsContext&) = delete;
    FtpTlsContext& operator=(const FtpTlsContext&) = delete;

    // A channel for the control connection on `socket`: the sessions the server gives it
    // are kept for the data connections. Null when OpenSSL cannot make one.
    std::unique_ptr<FtpTlsChannel> control(int socket);
    // A channel for a data connection, which offers the control connection's session.
    std::unique_ptr<FtpTlsChannel> data(int socket);

    CertificateCheck& check() { return *m_check; }

    // Data connections offer their key share for `group` first, the one the control
    // connection agreed on: a server that takes no other (vsftpd takes P-256 alone) would
    // otherwise ask each data connection for it again, a round trip each time.
    void preferGroup(int group);

private:
    std::unique_ptr<FtpTlsChannel> channel(SSL_CTX* context, int socket);

    std::string m_host;
    std::shared_ptr<CertificateCheck> m_check;
    TlsSessionReuse m_sessions;  // the contexts point to it: it goes after them
    SSL_CTX* m_controlContext = nullptr;
    SSL_CTX* m_dataContext = nullptr;
};
