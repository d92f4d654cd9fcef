// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CertificateCheck.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // With the ESC_MSB flag taken out, letters beyond ASCII stay readable UTF-8 instead of turning
    // into backslash escapes. Any failure gives an empty text, and the BIO is freed on each way
    // out.
    if (!bio ||
        X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return {};
    }
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no terminating NUL, so the text is copied by
    // its length while the BIO still exists.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string timeText(const ASN1_TIME* time) {
    tm parts{};
    // Null has to be caught first, because ASN1_TIME_to_tm takes it to mean the current time. The
    // parts it fills in are in UTC, which is why the format can name the zone outright.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

bool isIpAddress(const std::string& host) {
    // Sized for the longer IPv6 form, so it serves both calls; only whether the text parses
    // matters. A host name or an address in brackets gives false.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The names a certificate is for: its subject's alternative names, else its common name.
std::string certificateNames(X509* certificate) {
    std::string names;
    const auto add = [&names](std::string name) {
        names += (names.empty() ? "" : ", ") + std::move(name);
    };
    using Names = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;
    const Names alternatives(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(
                                 certificate, NID_subject_alt_name, nullptr, nullptr)),
                             &GENERAL_NAMES_free);
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                            static_cast<std::size_t>(ASN1_STRING_length(dns))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
            if (inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text) != nullptr) {
                add(text);
            }
        }
    }
    if (names.empty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common,
                                      sizeof common) > 0) {
            add(common);
        }
    }
    return names;
}

// Every problem of the chain, not only the first: the check goes on past each one and
// notes it here (the store context's application data).
int noteProblem(int ok, X509_STORE_CTX* context) {
    if (ok == 0) {
        auto* problems = static_cast<std::vector<int>*>(X509_STORE_CTX_get_app_data(context));
        const int error = X509_STORE_CTX_get_error(context);
        if (problems != nullptr &&
            std::find(problems->begin(), problems->end(), error) == problems->end()) {
            problems->push_back(error);
        }
    }
    return 1;
}

}  // namespace

std::string certificateFingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The empty text returned on failure is one that verify never treats as accepted.
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) {
            text += ':';
        }
        // High half of the byte first: 0x0A, 0xF3 becomes "0A:F3". A SHA-256 digest of 32 bytes
        // gives 64 digits and 31 colons.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string normalizedCertificateFingerprint(std::string_view text) {
    constexpr std::size_t kDigits = 2 * 32;  // SHA-256
    // Either the digits alone, or a colon between every pair of them.
    const bool colons = text.find(':') != std::string_view::npos;
    // 64 characters without colons, 64 + 32 - 1 = 95 with them. An SSH key's "SHA256:..." has a
    // colon but is shorter than 95, so it leaves here unchanged.
    if (text.size() != (colons ? kDigits + kDigits / 2 - 1 : kDigits)) {
        return std::string(text);
    }
    std::string fingerprint;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In the colon form every third character, at 2, 5, 8 and so on, must be a colon and all
        // others hex digits. One character out of place returns the whole input as it came, not a
        // half-converted text.
        const bool colonHere = colons && i % 3 == 2;
        if (colonHere ? c != ':' : !std::isxdigit(c)) {
            return std::string(text);
        }
        // For bare digits a colon goes in before each even position except 0, so "abcd..." becomes
        // "AB:CD...".
        if (!colons && i > 0 && i % 2 == 0) {
            fingerprint += ':';
        }
        fingerprint += static_cast<char>(std::toupper(c));
    }
    return fingerprint;
}

CertificateCheck::CertificateCheck(std::string host, std::string server, std::string caFile,
                                   std::optional<std::string> remembered)
    : m_host(std::move(host)),
      m_server(std::move(server)),
      m_caFile(std::move(caFile)),
      m_remembered(std::move(remembered)) {
    // Also kept in m_remembered, apart from the accepted set, so that verify can tell a changed
    // certificate from one never seen.
    if (m_remembered) {
        m_accepted.insert(*m_remembered);
    }
}

CertificateCheck::~CertificateCheck() {
    // Gives up only this check's reference; the store lives on while the cache or another check
    // holds it. Null is allowed, for a check that never needed a store.
    X509_STORE_free(m_store);
}

int CertificateCheck::sslContext(void*, void* sslContext, void* self) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // This callback is the whole verification: the handshake fails when it refuses, and
    // its verdict is the result libcurl looks at afterwards.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // OpenSSL keeps `self` as a bare pointer, so the check must outlive every handshake made with
    // this context.
    SSL_CTX_set_cert_verify_callback(context, &CertificateCheck::verify, self);
    return CURLE_OK;
}

int CertificateCheck::verify(X509_STORE_CTX* context, void* self) {
    return static_cast<CertificateCheck*>(self)->verify(context);
}

namespace {

// The authorities of every check with the same extra file, read once: reading the
// system's bundle costs milliseconds of CPU, and a run may make a handshake per file on
// several connections. A store older than kStoreLife is read again for the next check, so
// that a window left open for days sees the system's authorities change.
X509_STORE* sharedStore(const std::string& caFile) {
    constexpr auto kStoreLife = std::chrono::hours(1);
    // Owned here, and let go when the program ends (before OpenSSL's own clean-up, which
    // was registered earlier): the checks that hold a store keep their own reference.
    using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
    struct Kept {
        Store store{nullptr, &X509_STORE_free};
        std::chrono::steady_clock::time_point loaded;
    };
    static std::mutex mutex;
    static std::map<std::string, Kept> kept;
    // Held during the reading too, so connections that start together wait for one load instead of
    // each doing their own.
    std::lock_guard lock(mutex);
    Kept& entry = kept[caFile];
    const auto now = std::chrono::steady_clock::now();
    // A new `caFile` has just been given an entry with no store, which leads to a load as an
    // outdated one does. If no new store can be made, the entry stays as it was and the next call
    // tries again.
    if (!entry.store || now - entry.loaded > kStoreLife) {
        Store store(X509_STORE_new(), &X509_STORE_free);
        if (!store) {
            return nullptr;
        }
        X509_STORE_set_default_paths(store.get());
        if (!caFile.empty()) {
            X509_STORE_load_file(store.get(), caFile.c_str());
        }
        entry.store = std::move(store);
        entry.loaded = now;
    }
    // The caller's reference is taken while the lock is held; otherwise another thread could
    // replace the entry and free the store before the caller had its share.
    return X509_STORE_up_ref(entry.store.get()) == 1 ? entry.store.get() : nullptr;
}

}  // namespace

X509_STORE* CertificateCheck::store() {
    // Kept for the life of the check, so its later handshakes use the same authorities even after
    // the cache has reloaded. A null result is not kept: the next handshake asks again.
    if (m_store == nullptr) {
        m_store = sharedStore(m_caFile);
    }
    return m_store;
}

int CertificateCheck::verify(X509_STORE_CTX* context) {
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf == nullptr) {
        return 0;
    }
    const std::string fingerprint = certificateFingerprint(leaf);
    if (!fingerprint.empty() && m_accepted.count(fingerprint) != 0) {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }

    std::vector<int> problems;
    X509_STORE* authorities = store();
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> own(X509_STORE_CTX_new(),
                                                                        &X509_STORE_CTX_free);
    if (authorities != nullptr && own &&
        X509_STORE_CTX_init(own.get(), authorities, leaf, X509_STORE_CTX_get0_untrusted(context)) ==
            1) {
        X509_STORE_CTX_set_default(own.get(), "ssl_server");
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(own.get());
        if (isIpAddress(m_host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, m_host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), m_host.size());
        }
        X509_STORE_CTX_set_verify_cb(own.get(), &noteProblem);
        X509_STORE_CTX_set_app_data(own.get(), &problems);
        if (X509_verify_cert(own.get()) == 1 && problems.empty()) {
            X509_STORE_CTX_set_error(context, X509_V_OK);
            return 1;
        }
        if (problems.empty()) {
            problems.push_back(X509_STORE_CTX_get_error(own.get()));
        }
    }
    if (problems.empty()) {
        problems.push_back(X509_V_ERR_UNSPECIFIED);
    }

    TrustQuestion question;
    question.kind = TrustQuestion::Kind::Certificate;
    question.server = m_server;
    question.subject = nameText(X509_get_subject_name(leaf));
    question.issuer = nameText(X509_get_issuer_name(leaf));
    question.validFrom = timeText(X509_get0_notBefore(leaf));
    question.validUntil = timeText(X509_get0_notAfter(leaf));
    for (const int problem : problems) {
        std::string text;
        switch (problem) {
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH:
                text = "the certificate is for another server name";
                if (const std::string names = certificateNames(leaf); !names.empty()) {
                    text += " (" + names + ", not " + m_host + ")";
                }
                break;
            case X509_V_ERR_CERT_HAS_EXPIRED:
                text = "the certificate expired on " + question.validUntil;
                break;
            case X509_V_ERR_CERT_NOT_YET_VALID:
                text = "the certificate is not valid before " + question.validFrom;
                break;
            default:
                text = X509_verify_cert_error_string(problem);
                break;
        }
        question.problem += (question.problem.empty() ? "" : "; ") + text;
    }
    question.fingerprint = fingerprint;
    question.changed = m_remembered.has_value() && *m_remembered != fingerprint;
    m_refused = std::move(question);
    X509_STORE_CTX_set_error(context, problems.front());
    return 0;
}
