// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FtpTlsContext.h"

#include <arpa/inet.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>

#include <utility>

#include "platform/CInternetSession.h"
#include "platform/CertificateCheck.h"

namespace {

bool isAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

SSL_CTX* newContext(CertificateCheck& check) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The end of a data connection's data is judged by the server's reply, which comes
    // over the protected control connection; a server that closes without close_notify
    // (some do after a listing) is not an error of its own.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write that waits for the socket is tried again from wherever the caller's buffer
    // now is; each record that leaves counts.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    CertificateCheck::sslContext(nullptr, context, &check);
    return context;
}

}  // namespace

FtpTlsContext::FtpTlsContext(std::string host, std::shared_ptr<CertificateCheck> check)
    : m_host(std::move(host)), m_check(std::move(check)) {
    m_controlContext = newContext(*m_check);
    m_dataContext = newContext(*m_check);
    if (m_controlContext == nullptr || m_dataContext == nullptr) {
        SSL_CTX_free(m_controlContext);
        SSL_CTX_free(m_dataContext);
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
    m_sessions.prepare(m_controlContext, true);
    m_sessions.prepare(m_dataContext, false);
}

FtpTlsContext::~FtpTlsContext() {
    SSL_CTX_free(m_controlContext);
    SSL_CTX_free(m_dataContext);
}

void FtpTlsContext::preferGroup(int group) {
    // OpenSSL's own groups for a client, in its order.
    static const std::pair<int, const char*> kGroups[] = {{NID_X25519, "X25519"},
                                                          {NID_X9_62_prime256v1, "P-256"},
                                                          {NID_X448, "X448"},
                                                          {NID_secp521r1, "P-521"},
                                                          {NID_secp384r1, "P-384"}};
    std::string first, rest;
    for (const auto& [id, name] : kGroups) {
        if (id == group) {
            first = name;
        } else {
            rest += std::string(":") + name;
        }
    }
    if (!first.empty()) {  // else OpenSSL's order stays
        SSL_CTX_set1_groups_list(m_dataContext, (first + rest).c_str());
    }
}

std::unique_ptr<FtpTlsChannel> FtpTlsContext::channel(SSL_CTX* context, int socket) {
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr) {
        return nullptr;
    }
    if (!isAddress(m_host)) {
        SSL_set_tlsext_host_name(ssl, m_host.c_str());
    }
    return std::make_unique<FtpTlsChannel>(ssl, socket);
}

std::unique_ptr<FtpTlsChannel> FtpTlsContext::control(int socket) {
    return channel(m_controlContext, socket);
}

std::unique_ptr<FtpTlsChannel> FtpTlsContext::data(int socket) {
    return channel(m_dataContext, socket);
}
