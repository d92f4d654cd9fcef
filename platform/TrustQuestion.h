// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/CException.h"

// What the user is asked when a server's certificate or host key cannot be verified.
struct TrustQuestion {
    enum class Kind { Certificate, HostKey };
    Kind kind = Kind::Certificate;
    // "host:port".
    std::string server;
    // Why the check failed, e.g. "self-signed certificate".
    std::string problem;
    // Certificates: subject and issuer as text, validity as "2026-12-22 17:48:54 UTC".
    std::string subject, issuer, validFrom, validUntil;
    // Host keys: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string keyType;
    // Certificates: SHA-256 as colon-separated upper-case hex; host keys: OpenSSH's
    // "SHA256:" + unpadded base64.
    std::string fingerprint;
    // Certificates: another one was trusted for this server before. Host keys: the key
    // differs from the known one (such a key is refused without a question).
    bool changed = false;
};

// Answers the question: true trusts the certificate or key for this server from now on
// (it is remembered), false refuses it and the connect fails.
using TrustCallback = std::function<bool(const TrustQuestion&)>;

// The text of the Yes/No question, the same in every front end.
std::string trustQuestionText(const TrustQuestion& question);

// The description of a connect that failed on the question: names the server, the
// reason and the fingerprint.
std::string untrustedDescription(const TrustQuestion& question);

namespace InternetError {
// The server's certificate or host key is not trusted; see CUntrustedServerException.
constexpr std::uint32_t UntrustedServer = 12045;
// The secure channel could not be made: the server offers no TLS, or the handshake failed.
constexpr std::uint32_t SecureChannelError = 12157;
}  // namespace InternetError

// The connect failed because the server could not be trusted: the question was refused,
// nobody could be asked, or (host keys) the key differs from the known one. Carries the
// question, so a front end that cannot ask can show the fingerprint.
class CUntrustedServerException : public CInternetException {
public:
    CUntrustedServerException(TrustQuestion question, std::string description)
        : CInternetException(InternetError::UntrustedServer, std::move(description)),
          m_question(std::move(question)) {}
    const TrustQuestion& question() const { return m_question; }
    const std::string& fingerprint() const { return m_question.fingerprint; }

private:
    TrustQuestion m_question;
};
