#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include "platform/CInternetSession.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// A known_hosts line with the host name hashed, as OpenSSH's HashKnownHosts writes it.
std::string hashedLine(const SftpTestServer& server) {
    const std::string salt = randomBytes(20, 5);
    const std::string name = "[127.0.0.1]:" + std::to_string(server.port());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
         reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &length);
    return "|1|" + base64(salt) + "|" + base64(std::string(reinterpret_cast<char*>(mac), length)) +
           " " + server.keyType() + " " + server.keyBase64();
}

// The key's fingerprint as OpenSSH's own ssh-keygen prints it.
std::string sshKeygenFingerprint(const TempDir& dir, const SftpTestServer& server) {
    writeBytes(dir.file("one_host"), server.knownHostsLine() + "\n");
    std::string output;
    runShell("ssh-keygen -l -E sha256 -f '" + dir.file("one_host") + "'", &output);
    const auto start = output.find("SHA256:");
    return start == std::string::npos ? output
                                      : output.substr(start, output.find(' ', start) - start);
}

class SftpPublishTest : public TrustFixture {
protected:
    // A session checking against the test's known_hosts; `answer` answers every question.
    std::unique_ptr<CInternetSession> session(bool answer) {
        return askingSession(InternetTimeouts{5000ms, 5000ms, 5000ms, 2000ms}, "", knownHosts(),
                             answer);
    }
    std::unique_ptr<CFtpConnection> connect(CInternetSession& s, const SftpTestServer& to) {
        return s.GetFtpConnection(to.address(), to.user(), to.password());
    }
    std::string knownHosts() const { return config.file("ssh/known_hosts"); }
    void writeKnownHosts(const std::string& text) {
        fs::create_directories(config.path() / "ssh");
        writeBytes(knownHosts(), text);
    }

    SftpTestServer server;
};

// A known host key (plain or hashed host name) passes without a question; paths are
// relative to the login directory or absolute, and every file arrives whole over one login.
TEST_F(SftpPublishTest, KnownHostUploadsByteForByte) {
    for (const bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed host name" : "plain host name");
        writeKnownHosts(
            "# other hosts\nexample.org ssh-ed25519 "
            "AAAAC3NzaC1lZDI1NTE5AAAAIIvNs4cpqPFiqVJqTPLHq5mWhSP3HOFggvmfZ/m4Oszm\n" +
            (hashed ? hashedLine(server) : server.knownHostsLine()) + "\n");
        auto s = session(false);
        auto ftp = connect(*s, server);
        std::string directory;
        EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
        EXPECT_EQ(fs::path(directory), server.root());
        fs::create_directories(server.root() / "www");
        expectUpload(*ftp, "binary.bin", server.root() / "binary.bin", "line\r\nbare\nnul\0"s);
        expectUpload(*ftp, "empty.htm", server.root() / "empty.htm", "");
        expectUpload(*ftp, "www//large.bin", server.root() / "www" / "large.bin",
                     randomBytes(3 * 1024 * 1024 + 3, 5));
        expectUpload(*ftp, (server.root() / "abs e.htm").string(), server.root() / "abs e.htm",
                     "absolute");
        writeBytes(local.file("x.htm"), "x");
        EXPECT_FALSE(ftp->PutFile(local.file("x.htm"), "nowhere/x.htm").stored());
        EXPECT_FALSE(ftp->PutFile(local.file("missing.htm"), "y.htm").stored());
        EXPECT_FALSE(ftp->PutFile(local.file("x.htm"), "www/").stored());
        expectUpload(*ftp, "after.htm", server.root() / "after.htm", "after failures");
        ftp->Close();
        EXPECT_FALSE(ftp->PutFile(local.file("x.htm"), "late.htm").stored());
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(server.loginCount(), 2);
}

// An unknown key is asked about, with its type and OpenSSH's fingerprint. No: the connect
// fails before the password is sent. Yes: the key is added to known_hosts and not asked
// about again.
TEST_F(SftpPublishTest, UnknownHostKeyIsAskedAbout) {
    writeKnownHosts(
        "example.org ssh-ed25519 "
        "AAAAC3NzaC1lZDI1NTE5AAAAIIvNs4cpqPFiqVJqTPLHq5mWhSP3HOFggvmfZ/m4Oszm");
    const std::string fingerprint = sshKeygenFingerprint(local, server);
    {
        auto refusing = session(false);
        try {
            connect(*refusing, server);
            FAIL() << "no error raised";
        } catch (const CUntrustedServerException& e) {
            EXPECT_EQ(e.fingerprint(), fingerprint);
            EXPECT_THAT(e.description().value_or(""), HasSubstr(fingerprint));
        }
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].kind, TrustQuestion::Kind::HostKey);
        EXPECT_EQ(questions[0].server, "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(questions[0].keyType, "ssh-ed25519");
        EXPECT_EQ(questions[0].fingerprint, fingerprint);
        EXPECT_FALSE(questions[0].changed);
        const std::string text = trustQuestionText(questions[0]);
        EXPECT_THAT(text, HasSubstr("ssh-ed25519"));
        EXPECT_THAT(text, HasSubstr(fingerprint));
        EXPECT_EQ(server.loginCount(), 0);
        EXPECT_THAT(server.log(), Not(HasSubstr("refused")));
    }

    auto accepting = session(true);
    expectUpload(*connect(*accepting, server), "yes.htm", server.root() / "yes.htm", "yes");
    EXPECT_EQ(questions.size(), 2u);
    const std::string file = readBytes(knownHosts());
    EXPECT_THAT(file, testing::StartsWith("example.org ssh-ed25519 AAAA"));
    EXPECT_THAT(file, HasSubstr("Oszm\n" + server.knownHostsLine() + "\n"));
    std::string found;
    EXPECT_EQ(runShell("ssh-keygen -F '[127.0.0.1]:" + std::to_string(server.port()) + "' -f '" +
                           knownHosts() + "'",
                       &found),
              0)
        << found;

    auto later = session(false);
    expectUpload(*connect(*later, server), "later.htm", server.root() / "later.htm", "later");
    EXPECT_EQ(questions.size(), 2u);
}

// A key that differs from the known one is refused without a question, whatever the user
// would answer and even when its fingerprint is trusted for the session.
TEST_F(SftpPublishTest, ChangedHostKeyIsRefusedWithoutQuestion) {
    SftpTestServer impostor;
    // The real server's key, recorded under the impostor's address.
    writeKnownHosts("[127.0.0.1]:" + std::to_string(impostor.port()) + " " + server.keyType() +
                    " " + server.keyBase64() + "\n");
    const std::string before = readBytes(knownHosts());
    auto s = session(true);
    s->trustForThisSession(sshKeygenFingerprint(local, impostor));
    try {
        connect(*s, impostor);
        FAIL() << "no error raised";
    } catch (const CUntrustedServerException& e) {
        EXPECT_TRUE(e.question().changed);
        EXPECT_THAT(e.description().value_or(""), testing::StartsWith("WARNING"));
        EXPECT_THAT(e.description().value_or(""), HasSubstr("man-in-the-middle"));
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(impostor.loginCount(), 0);
    EXPECT_EQ(readBytes(knownHosts()), before);
}

// The batch mode's --trust: an unknown key whose fingerprint is trusted for the session
// passes without a question and is not written to known_hosts.
TEST_F(SftpPublishTest, FingerprintTrustedForTheSessionOnly) {
    CInternetSession s("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                       {config.path().string(), "", knownHosts()});
    s.trustForThisSession(sshKeygenFingerprint(local, server));
    expectUpload(*connect(s, server), "once.htm", server.root() / "once.htm", "once");
    EXPECT_FALSE(fs::exists(knownHosts()));
}

TEST_F(SftpPublishTest, WrongPasswordIsRefused) {
    writeKnownHosts(server.knownHostsLine() + "\n");
    auto s = session(false);
    try {
        s->GetFtpConnection(server.address(), server.user(), "wrong");
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::ExtendedError);
        EXPECT_EQ(e.description(), "The server refused the login.");
    }
    EXPECT_EQ(server.loginCount(), 0);
}

}  // namespace
