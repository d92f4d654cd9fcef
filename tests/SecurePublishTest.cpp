// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include "platform/CInternetSession.h"
#include "platform/CertificateCheck.h"
#include "platform/TrustStore.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"
#include "tests/support/VsftpdTestServer.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::HasSubstr;
using Tls = VsftpdTestServer::Tls;

InternetTimeouts shortTimeouts() {
    return {5000ms, 5000ms, 5000ms, 2000ms};
}

// A session over one TLS server whose questions are answered from a script and logged.
class SecureFixture : public TrustFixture {
protected:
    void SetUp() override {
        if (const auto why = VsftpdTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
    }

    void start(Tls tls, const TestCertificates::Pair& certificate) {
        server = std::make_unique<VsftpdTestServer>(tls, certificate);
    }

    // A session that trusts the test authority only when told to; `answer` answers every
    // question it asks.
    std::unique_ptr<CInternetSession> session(bool trustAuthority, bool answer) {
        return askingSession(shortTimeouts(),
                             trustAuthority ? TestCertificates::get().authority() : "", "", answer);
    }

    std::unique_ptr<CFtpConnection> connect(CInternetSession& s) {
        try {
            return s.GetFtpConnection(server->address(), server->user(), server->password());
        } catch (const CInternetException& e) {
            // Shown with the failure; the test decides whether the error was expected.
            std::cerr << "connect: " << e.code() << " " << e.description().value_or("") << "\n";
            throw;
        }
    }

    // Uploads one file and reads it back from the server's disk.
    void expectUpload(CFtpConnection& ftp, const std::string& remote, const std::string& bytes) {
        TrustFixture::expectUpload(ftp, remote, server->root() / remote, bytes);
    }

    std::unique_ptr<VsftpdTestServer> server;
};

class TlsPublishTest : public SecureFixture, public testing::WithParamInterface<Tls> {};

// Certificates of an authority the session trusts pass without a question; TLS covers
// login and data, and the files arrive whole.
TEST_P(TlsPublishTest, UploadsOverTlsWithTrustedAuthority) {
    start(GetParam(), TestCertificates::get().signedForLoopback());
    auto s = session(true, false);
    auto ftp = connect(*s);
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    EXPECT_EQ(directory, server->root().string());
    std::filesystem::create_directory(server->root() / "www");
    std::filesystem::permissions(server->root() / "www", std::filesystem::perms::all);
    expectUpload(*ftp, "binary.bin", "line\r\nbare\nnul\0cr\r"s);
    expectUpload(*ftp, "empty.htm", "");
    expectUpload(*ftp, "www/large.bin", randomBytes(3 * 1024 * 1024 + 5, 11));
    expectUpload(*ftp, (server->root() / "abs.htm").string(), "absolute");
    ftp->Close();

    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(server->loginCount(), 1);
    EXPECT_EQ(server->commandCount("STOR"), 4);
    EXPECT_THAT(server->log(), HasSubstr("\"PROT P\""));
    EXPECT_FALSE(std::filesystem::exists(TrustStore(config.path().string()).path()));
}

INSTANTIATE_TEST_SUITE_P(Modes, TlsPublishTest, testing::Values(Tls::Explicit, Tls::Implicit),
                         [](const auto& info) {
                             return info.param == Tls::Explicit ? "Explicit" : "Implicit";
                         });

// A refused certificate ends the connect before the account is sent.
TEST_F(SecureFixture, UntrustedCertificateAnsweredNoFailsBeforeLogin) {
    const auto certificate = TestCertificates::get().selfSigned();
    start(Tls::Explicit, certificate);
    auto s = session(false, false);
    try {
        connect(*s);
        FAIL() << "no error raised";
    } catch (const CUntrustedServerException& e) {
        EXPECT_EQ(e.code(), InternetError::UntrustedServer);
        EXPECT_EQ(e.fingerprint(), TestCertificates::fingerprint(certificate.certificate));
        ASSERT_TRUE(e.description());
        EXPECT_THAT(*e.description(), HasSubstr(server->authority()));
        EXPECT_THAT(*e.description(), HasSubstr("self-signed certificate"));
        EXPECT_THAT(*e.description(), HasSubstr(e.fingerprint()));
    }
    ASSERT_EQ(questions.size(), 1u);
    const TrustQuestion& q = questions[0];
    EXPECT_EQ(q.kind, TrustQuestion::Kind::Certificate);
    EXPECT_EQ(q.server, server->authority());
    EXPECT_EQ(q.fingerprint, TestCertificates::fingerprint(certificate.certificate));
    EXPECT_THAT(q.subject, HasSubstr("CN = 127.0.0.1"));
    EXPECT_EQ(q.issuer, q.subject);
    EXPECT_THAT(q.validFrom, testing::EndsWith(" UTC"));
    EXPECT_THAT(q.validUntil, testing::EndsWith(" UTC"));
    EXPECT_FALSE(q.changed);
    const std::string text = trustQuestionText(q);
    for (const std::string& part :
         {q.server, q.subject, q.validFrom, q.validUntil, q.fingerprint}) {
        EXPECT_THAT(text, HasSubstr(part));
    }
    EXPECT_THAT(text, Not(HasSubstr("WARNING")));

    EXPECT_EQ(server->commandCount("USER"), 0);
    EXPECT_EQ(server->commandCount("PASS"), 0);
    EXPECT_FALSE(std::filesystem::exists(TrustStore(config.path().string()).path()));
}

// Yes remembers the certificate for this server: the next session does not ask.
TEST_F(SecureFixture, UntrustedCertificateAnsweredYesIsRemembered) {
    const auto certificate = TestCertificates::get().selfSigned();
    start(Tls::Implicit, certificate);
    {
        auto s = session(false, true);
        auto ftp = connect(*s);
        expectUpload(*ftp, "a.htm", "first");
    }
    ASSERT_EQ(questions.size(), 1u);
    const TrustStore store(config.path().string());
    EXPECT_EQ(store.fingerprintFor(server->authority()),
              TestCertificates::fingerprint(certificate.certificate));
    struct stat info {};
    ASSERT_EQ(stat(store.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto later = session(false, false);
    auto ftp = connect(*later);
    expectUpload(*ftp, "b.htm", "second");
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(server->loginCount(), 2);
}

// A certificate that differs from the remembered one is asked about again, with a warning;
// a certificate for another name is not trusted although its authority is.
TEST_F(SecureFixture, ChangedOrMisnamedCertificateIsAskedAbout) {
    const struct {
        const char* name;
        TestCertificates::Pair certificate;
        bool remembered;  // another fingerprint was trusted for the server before
        const char* problem;
    } cases[] = {
        {"changed", TestCertificates::get().selfSigned(), true, "self-signed certificate"},
        {"other name", TestCertificates::get().signedForOtherName(), false,
         "the certificate is for another server name (other.example, not 127.0.0.1)"},
        // Every problem is named, not only the first one found.
        {"self-signed, other name, expired",
         TestCertificates::get().expiredSelfSignedForOtherName(), false,
         "self-signed certificate; the certificate is for another server name (other.example, "
         "not 127.0.0.1); the certificate expired on 2020-02-01 00:00:00 UTC"},
        {"not yet valid", TestCertificates::get().selfSignedNotYetValid(), false,
         "self-signed certificate; the certificate is not valid before 2099-01-01 00:00:00 UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        start(Tls::Explicit, c.certificate);
        const TrustStore store(config.path().string());
        if (c.remembered) {
            store.remember(server->authority(), "00:11:22");
        }
        auto s = session(true, false);
        EXPECT_THROW(connect(*s), CUntrustedServerException);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].changed, c.remembered);
        EXPECT_EQ(questions[0].problem, c.problem);
        EXPECT_EQ(trustQuestionText(questions[0]).starts_with("WARNING"), c.remembered);
        EXPECT_EQ(server->commandCount("USER"), 0);
    }
}

// The batch mode's --trust: one fingerprint trusted for the session, nothing remembered,
// no question.
TEST_F(SecureFixture, FingerprintTrustedForTheSessionOnly) {
    const auto certificate = TestCertificates::get().selfSigned();
    start(Tls::Explicit, certificate);
    std::string fingerprint;
    try {
        CInternetSession s("quarvel31", shortTimeouts(), {config.path().string(), "", ""});
        connect(s);
        FAIL() << "no error raised";
    } catch (const CUntrustedServerException& e) {
        fingerprint = e.fingerprint();
    }
    // As given, and as a user may type it: in lower case, without colons, or both.
    std::string lower, bare;
    for (const char c : fingerprint) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c != ':') {
            bare += c;
        }
    }
    std::string lowerBare = lower;
    std::erase(lowerBare, ':');
    for (const std::string& form : {fingerprint, lower, bare, lowerBare}) {
        SCOPED_TRACE(form);
        CInternetSession s("quarvel31", shortTimeouts(), {config.path().string(), "", ""});
        s.trustForThisSession(form);
        auto ftp = connect(s);
        expectUpload(*ftp, "c.htm", "trusted once");
    }
    EXPECT_FALSE(std::filesystem::exists(TrustStore(config.path().string()).path()));
}

// Only what has the shape of a certificate's SHA-256 fingerprint is put in its usual form;
// an SSH host key's fingerprint is case-sensitive base64 and stays as it is.
TEST(CertificateFingerprintTest, TypedFormsAreNormalised) {
    const std::string usual =
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
        "67:89";
    const std::string bare = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
    const struct {
        std::string typed, read;
    } cases[] = {
        {usual, usual},
        {bare, usual},
        {"ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:"
         "45:67:89",
         usual},
        {"SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8",
         "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8"},
        {bare.substr(2), bare.substr(2)},                                      // too short
        {"AB" + usual.substr(2, 93) + ":", "AB" + usual.substr(2, 93) + ":"},  // colon at the end
        {"gh" + bare.substr(2), "gh" + bare.substr(2)},                        // not hex
        {"ABC:DEF", "ABC:DEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(normalizedCertificateFingerprint(c.typed), c.read);
    }
}

// "ftpes://" never falls back to clear text: the account is not sent to a server without
// TLS.
TEST(SecurePlainServerTest, ExplicitTlsToServerWithoutTlsSendsNoAccount) {
    FtpTestServer plain;
    TempDir config;
    CInternetSession s("quarvel31", shortTimeouts(), {config.path().string(), "", ""});
    s.setTrustQuestion([](const TrustQuestion&) { return true; });
    for (const std::string scheme : {"ftpes://", "ftps://"}) {
        SCOPED_TRACE(scheme);
        try {
            s.GetFtpConnection(scheme + plain.address(), plain.user(), plain.password());
            ADD_FAILURE() << "no error raised";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.code(), InternetError::SecureChannelError);
            EXPECT_TRUE(e.description());
        }
    }
    // pyftpdlib logs a command a moment after it answered it.
    EXPECT_TRUE(plain.waitFor("AUTH"));
    const std::string log = plain.log();
    EXPECT_THAT(log, Not(HasSubstr("USER")));
    EXPECT_THAT(log, Not(HasSubstr("PASS")));
    EXPECT_EQ(plain.loginCount(), 0);
}

}  // namespace
