// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <openssl/ossl_typ.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/TrustQuestion.h"

// Decides, during each TLS handshake of one connection, whether the server's certificate
// is trusted: it is when it verifies against the system's authorities (and the extra
// authority file, if any) for the server's name, or when its fingerprint was accepted.
// Otherwise the handshake fails before anything else is sent, and the certificate is kept
// for the question.
class CertificateCheck {
public:
    // host: the name or address the certificate must be for; server: "host:port";
    // remembered: the fingerprint trusted for this server before, if any.
    CertificateCheck(std::string host, std::string server, std::string caFile,
                     std::optional<std::string> remembered);
    ~CertificateCheck();
    CertificateCheck(const CertificateCheck&) = delete;
    CertificateCheck& operator=(const CertificateCheck&) = delete;

    void accept(const std::string& fingerprint) { m_accepted.insert(fingerprint); }

    // The last certificate refused, as a question; nothing when none was.
    const std::optional<TrustQuestion>& refused() const { return m_refused; }
    void clearRefused() { m_refused.reset(); }

    // For CURLOPT_SSL_CTX_FUNCTION (data: this check): takes over the verification of the
    // server's certificate on the OpenSSL context libcurl is about to use.
    static int sslContext(void* curl, void* sslContext, void* self);

private:
    static int verify(X509_STORE_CTX* context, void* self);
    int verify(X509_STORE_CTX* context);
    X509_STORE* store();

    std::string m_host;
    std::string m_server;
    std::string m_caFile;
    std::optional<std::string> m_remembered;
    std::set<std::string> m_accepted;
    X509_STORE* m_store = nullptr;
    std::optional<TrustQuestion> m_refused;
};

// SHA-256 of the DER form as colon-separated upper-case hex.
std::string certificateFingerprint(X509* certificate);

// A certificate fingerprint as a user may type it (lower case, or the 64 hex digits without
// colons) in the form certificateFingerprint gives. Any other text, an SSH host key's
// "SHA256:..." among it, comes back unchanged.
std::string normalizedCertificateFingerprint(std::string_view text);
