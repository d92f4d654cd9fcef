// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrustQuestion.h"

// Builds the user-facing texts for a server whose certificate or host key failed its check: one to
// ask a question, one to explain a refused connect. Both read only the TrustQuestion given, whose
// kind decides which wording and fields are used, and both include the fingerprint for comparison.
std::string trustQuestionText(const TrustQuestion& q) {
    std::string text;
    if (q.kind == TrustQuestion::Kind::Certificate) {
        if (q.changed) {
            text +=
                "WARNING: the certificate of this server has changed since you trusted it. "
                "Someone may be intercepting the connection.\n\n";
        }
        text += "The certificate of the server " + q.server + " could not be verified";
        // The reason is optional: "self-signed certificate" gives "could not be verified:
        // self-signed certificate.", and an empty one just ends the sentence.
        text += q.problem.empty() ? ".\n\n" : ": " + q.problem + ".\n\n";
        text += "Subject: " + q.subject + "\n";
        text += "Issuer: " + q.issuer + "\n";
        text += "Valid from: " + q.validFrom + "\n";
        text += "Valid until: " + q.validUntil + "\n";
        text += "SHA-256 fingerprint: " + q.fingerprint + "\n\n";
        text += "Trust this certificate for this server from now on?";
    } else {
        text += "The host key of the server " + q.server + " is not known";
        text += q.problem.empty() ? ".\n\n" : ": " + q.problem + ".\n\n";
        text += "Key type: " + q.keyType + "\n";
        text += "SHA-256 fingerprint: " + q.fingerprint + "\n\n";
        text += "Trust this host key for this server from now on (it is added to known_hosts)?";
    }
    return text;
}

std::string untrustedDescription(const TrustQuestion& q) {
    const bool certificate = q.kind == TrustQuestion::Kind::Certificate;
    std::string text;
    if (certificate && q.changed) {
        text = "WARNING: the certificate of the server " + q.server +
               " has changed since you trusted it. Someone may be intercepting the connection, "
               "or the server's certificate was replaced. The connection was refused";
        text += q.problem.empty() ? "." : " (" + q.problem + ").";
    } else if (!certificate && q.changed) {
        text = "WARNING: the host key of the server " + q.server +
               " has changed. Someone may be intercepting the connection (a "
               "man-in-the-middle attack), or the server's key was replaced. The connection "
               "was refused; if the new key is right, remove the old one from known_hosts.";
    } else {
        text = std::string(certificate ? "The certificate" : "The host key") + " of the server " +
               q.server + " is not trusted";
        text += q.problem.empty() ? "." : " (" + q.problem + ").";
    }
    return text + " SHA-256 fingerprint: " + q.fingerprint;
}
