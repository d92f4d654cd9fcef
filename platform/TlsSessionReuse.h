// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <openssl/ssl.h>

#include <vector>

// Resumes the control connection's TLS session on every data connection, which servers
// that require session reuse (vsftpd's require_ssl_reuse, proftpd by default) insist on.
//
// libcurl's own session cache cannot do this under TLS 1.3: it hands the same session
// object to every data connection, and once OpenSSL has resumed it on one connection it no
// longer offers it on the next, so the server refuses the second data connection and all
// later ones. Here the control connection's session is kept in its serialised form, and
// each data connection gets a copy of its own. Sessions of data connections are never kept:
// the server checks that each one resumes the control connection's.
class TlsSessionReuse {
public:
    TlsSessionReuse() = default;
    TlsSessionReuse(const TlsSessionReuse&) = delete;
    TlsSessionReuse& operator=(const TlsSessionReuse&) = delete;

    // Sets up the OpenSSL context of one connection before its handshake: a control
    // connection's context keeps the sessions the server gives it (a new control connection
    // replaces the session of the one before), a data connection's context resumes the kept
    // session. The context must not outlive this object.
    void prepare(SSL_CTX* context, bool controlConnection);

    // For telling a data connection the server would not secure from other failures: a
    // request begins, and whether a data connection's handshake began in it and did not
    // finish.
    void beginRequest() { m_dataHandshakes = m_dataHandshakesDone = 0; }
    bool dataHandshakeBroken() const { return m_dataHandshakes > m_dataHandshakesDone; }

private:
    static int keepSession(SSL* ssl, SSL_SESSION* session);
    static void offerSession(const SSL* ssl, int where, int);
    static TlsSessionReuse* of(const SSL* ssl);

    std::vector<unsigned char> m_session;  // DER form; empty until the server gave one
    int m_dataHandshakes = 0;              // begun since beginRequest()
    int m_dataHandshakesDone = 0;          // of those, finished
};
