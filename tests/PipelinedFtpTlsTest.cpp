// SPDX-License-Identifier: GPL-3.0-or-later
// The pipelined FTP engine over TLS, against real servers: explicit and implicit TLS, TLS
// 1.2 and 1.3, data connections that must resume the control connection's session, the
// certificate questions of the libcurl engine, and a stop in mid-upload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/CInternetSession.h"
#include "platform/PipelinedFtpConnection.h"
#include "platform/TrustStore.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/PureFtpdTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"
#include "tests/support/VsftpdTestServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

InternetTimeouts shortTimeouts() {
    return {5000ms, 5000ms, 5000ms, 2000ms};
}

// Keeps what an upload read, as the record's hash would see it, and can stop it.
class Recording : public TransferControl {
public:
    bool stopRequested() const override { return stop.load(); }
    void sent(std::uint64_t bytes) override { lastSent = bytes; }
    void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
        if (offset == 0) {
            content.clear();
        }
        content.append(static_cast<const char*>(data), size);
    }

    std::atomic<bool> stop{false};
    std::string content;
    std::atomic<std::uint64_t> lastSent{0};
};

// One running TLS server of the table, and how to read what it saw.
struct RunningServer {
    std::string address, user, password;
    fs::path root;
    std::function<int(const std::string&)> commandCount;  // of a verb; null where not logged
    std::shared_ptr<void> server;
};

struct ServerCase {
    const char* name;
    // Why it cannot run here, or nothing.
    std::function<std::optional<std::string>()> unavailable;
    std::function<RunningServer(const TestCertificates::Pair&)> start;
    bool inStep;  // keeps its replies in the order of the commands
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

RunningServer vsftpd(VsftpdTestServer::Tls tls, const TestCertificates::Pair& certificate,
                     bool tls12Only = false) {
    auto server = std::make_shared<VsftpdTestServer>(tls, certificate, 0, 0, tls12Only);
    return {server->address(),
            server->user(),
            server->password(),
            server->root(),
            [server](const std::string& verb) { return server->commandCount(verb); },
            server};
}

RunningServer proftpd(const std::string& protocols, const TestCertificates::Pair& certificate,
                      bool implicitTls = false) {
    auto server = std::make_shared<ProftpdTestServer>(certificate, protocols, false, implicitTls);
    return {server->address(),
            server->user(),
            server->password(),
            server->root(),
            [server](const std::string& verb) { return server->commandCount(verb); },
            server};
}

const ServerCase kServers[] = {
    {"VsftpdExplicit", &VsftpdTestServer::unavailable,
     [](const auto& c) { return vsftpd(VsftpdTestServer::Tls::Explicit, c); }, true},
    {"VsftpdImplicit", &VsftpdTestServer::unavailable,
     [](const auto& c) { return vsftpd(VsftpdTestServer::Tls::Implicit, c); }, true},
    {"VsftpdExplicitTls12Only", &VsftpdTestServer::unavailable,
     [](const auto& c) { return vsftpd(VsftpdTestServer::Tls::Explicit, c, true); }, true},
    {"ProftpdImplicit", &ProftpdTestServer::unavailable,
     [](const auto& c) { return proftpd("TLSv1.2 TLSv1.3", c, true); }, true},
    {"PureFtpdImplicit",
     [] {
         return std::optional<std::string>(
             "Debian's pure-ftpd is built without implicit TLS (its -Y offers explicit TLS only)");
     },
     nullptr, true},
    {"ProftpdTls12", &ProftpdTestServer::unavailable,
     [](const auto& c) { return proftpd("TLSv1.2", c); }, true},
    {"ProftpdTls13", &ProftpdTestServer::unavailable,
     [](const auto& c) { return proftpd("TLSv1.3", c); }, true},
    {"PureFtpd", &PureFtpdTestServer::unavailable,
     [](const TestCertificates::Pair& c) {
         auto server = std::make_shared<PureFtpdTestServer>(c);
         return RunningServer{server->address(), server->user(), server->password(),
                              server->root(),    nullptr,        server};
     },
     true},
    {"Pyftpdlib", [] { return std::optional<std::string>(); },
     [](const TestCertificates::Pair& c) {
         auto server = std::make_shared<FtpTestServer>(FtpTestServer::Tls{c.certificate, c.key});
         return RunningServer{server->address(), server->user(), server->password(),
                              server->root(),    nullptr,        server};
     },
     false},
};

class PipelinedTlsTest : public TrustFixture, public testing::WithParamInterface<ServerCase> {
protected:
    void SetUp() override {
        if (const auto why = GetParam().unavailable()) {
            GTEST_SKIP() << *why;
        }
    }
    // A session that trusts the test authority and speaks over the pipelined engine.
    std::unique_ptr<CInternetSession> session() {
        auto s = askingSession(shortTimeouts(), TestCertificates::get().authority(), "", false);
        s->useFtpEngine(FtpEngine::Pipelined);
        return s;
    }
};

// A batch of files of every size arrives byte for byte, each data connection secured and
// resuming the control connection's session (vsftpd and proftpd refuse any that does not),
// the record seeing exactly what was sent, and the commands still pipelined; a listing
// comes over TLS too. An upload the server refuses, whose data connection it then never
// secures, fails alone.
TEST_P(PipelinedTlsTest, BatchArrivesWhole) {
    RunningServer server = GetParam().start(TestCertificates::get().signedForLoopback());
    auto internet = session();
    std::unique_ptr<CFtpConnection> connection =
        internet->GetFtpConnection(server.address, server.user, server.password);
    auto* ftp = dynamic_cast<PipelinedFtpConnection*>(connection.get());
    ASSERT_NE(ftp, nullptr);
    ASSERT_TRUE(ftp->MakeDirectory("sub").stored());

    constexpr int kFiles = 12;
    std::vector<std::string> contents;
    std::vector<std::unique_ptr<Recording>> controls;
    std::vector<CFtpConnection::PutRequest> puts;
    for (int i = 0; i < kFiles; ++i) {
        const std::size_t size = i == 1 ? 0 : (i % 4 == 0 ? 300'000 : 3000) + i;
        contents.push_back(randomBytes(size, static_cast<unsigned>(i)));
        const std::string name = "f" + std::to_string(i) + ".bin";
        writeBytes(local.file(name), contents.back());
        controls.push_back(std::make_unique<Recording>());
        puts.push_back({local.file(name), "sub/" + name, controls.back().get(), {}});
    }
    constexpr std::size_t kRefused = 5;
    puts[kRefused].remoteFile = "missing/f.bin";
    const std::vector<UploadResult> results = ftp->PutFiles(puts);
    ASSERT_EQ(results.size(), puts.size());
    EXPECT_EQ(results[kRefused].kind, FailureKind::Refused) << results[kRefused].reason();
    EXPECT_THAT(results[kRefused].serverReply, testing::StartsWith("55"));
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i == kRefused) {
            continue;
        }
        EXPECT_TRUE(results[i].stored()) << i << ": " << results[i].reason();
        EXPECT_TRUE(readBytes(server.root / puts[i].remoteFile) == contents[i]) << i;
        EXPECT_TRUE(controls[i]->content == contents[i]) << i;
    }
    std::vector<RemoteEntry> entries;
    const UploadResult listed = ftp->ListDirectory("sub", entries);
    EXPECT_TRUE(listed.stored()) << listed.reason();
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kFiles) - 1);
    if (GetParam().inStep) {
        EXPECT_FALSE(ftp->oneAtATime());
    }
    ftp->Close();
    if (server.commandCount) {
        EXPECT_EQ(server.commandCount("STOR"), kFiles);
        EXPECT_EQ(server.commandCount("AUTH"), server.address.starts_with("ftpes://") ? 1 : 0);
    }
    EXPECT_TRUE(questions.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, PipelinedTlsTest, testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

class PipelinedTlsRefusalTest : public TrustFixture {
protected:
    std::unique_ptr<CInternetSession> session() {
        auto s = askingSession(shortTimeouts(), TestCertificates::get().authority(), "", false);
        s->useFtpEngine(FtpEngine::Pipelined);
        return s;
    }
    const TestCertificates::Pair certificate = TestCertificates::get().signedForLoopback();
};

// A server that refuses to protect the data connections fails the login, saying so.
TEST_F(PipelinedTlsRefusalTest, RefusedProtectionOfTheDataFailsTheLogin) {
    FtpTestServer server(
        FtpTestServer::Tls{certificate.certificate, certificate.key, "refuse-prot"});
    try {
        session()->GetFtpConnection(server.address(), server.user(), server.password());
        ADD_FAILURE() << "logged in";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::SecureChannelError);
        EXPECT_EQ(e.description().value_or(""),
                  "The server would not secure the data connections (534 Request denied for "
                  "policy reasons.).");
    }
}

// A data connection whose handshake the server fails carries nothing: the upload fails with
// the server's reason, none of the file reaches the server in clear text, and the
// connection is given up rather than kept out of step.
TEST_F(PipelinedTlsRefusalTest, ADataConnectionTheServerWillNotSecureFailsItsUpload) {
    FtpTestServer server(
        FtpTestServer::Tls{certificate.certificate, certificate.key, "fail-data-tls"});
    auto ftp = session()->GetFtpConnection(server.address(), server.user(), server.password());
    writeBytes(local.file("page.htm"), "<p>page</p>");
    const UploadResult result = ftp->PutFile(local.file("page.htm"), "page.htm");
    EXPECT_EQ(result.status, UploadResult::Status::Failed);
    EXPECT_EQ(result.kind, FailureKind::Refused) << result.reason();
    EXPECT_THAT(result.reason(), HasSubstr("The server refused the secure data connection."));
    EXPECT_THAT(result.reason(), HasSubstr("522"));
    EXPECT_TRUE(!fs::exists(server.root() / "page.htm") ||
                fs::file_size(server.root() / "page.htm") == 0);
    EXPECT_FALSE(ftp->PutFile(local.file("page.htm"), "again.htm").stored());
}

// What a server sends in clear text behind its go-ahead for TLS is never read as if it
// had come over TLS: the login fails before the account is sent.
TEST_F(PipelinedTlsRefusalTest, ClearTextBehindTheGoAheadFailsTheLogin) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::InjectAfterAuth);
    try {
        session()->GetFtpConnection("ftpes://" + server.address(), "user", "password");
        ADD_FAILURE() << "logged in";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::SecureChannelError);
        EXPECT_THAT(e.description().value_or(""), HasSubstr("sent more than its answer"));
    }
    EXPECT_TRUE(server.waitFor("<- AUTH TLS"));
    EXPECT_EQ(occurrences(server.log(), "<- USER"), 0) << server.log();
}

class PipelinedTlsVsftpdTest : public TrustFixture {
protected:
    void SetUp() override {
        if (const auto why = VsftpdTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
    }
    std::unique_ptr<CInternetSession> session(FtpEngine engine, bool answer,
                                              InternetTimeouts timeouts = shortTimeouts()) {
        auto s = askingSession(timeouts, "", "", answer);
        s->useFtpEngine(engine);
        return s;
    }
};

// A certificate that cannot be verified is put to the user with the same question, and
// refused with the same words, as over libcurl, and nothing of the account reaches the
// server; trusted, it is remembered, and the next login asks nothing.
TEST_F(PipelinedTlsVsftpdTest, AnUntrustedCertificateIsAskedAboutAsOverLibcurl) {
    const TestCertificates::Pair certificate = TestCertificates::get().selfSigned();
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, certificate);
    std::vector<std::string> refusals;
    for (const FtpEngine engine : {FtpEngine::Libcurl, FtpEngine::Pipelined}) {
        try {
            session(engine, false)
                ->GetFtpConnection(server.address(), server.user(), server.password());
            ADD_FAILURE() << "logged in";
        } catch (const CUntrustedServerException& e) {
            refusals.push_back(e.description().value_or(""));
        }
    }
    ASSERT_EQ(questions.size(), 2u);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(trustQuestionText(questions[1]), trustQuestionText(questions[0]));
    EXPECT_EQ(refusals[1], refusals[0]);
    EXPECT_THAT(refusals[1], HasSubstr("is not trusted (self-signed certificate)"));
    EXPECT_EQ(server.commandCount("USER"), 0);

    auto trusting = session(FtpEngine::Pipelined, true);
    auto ftp = trusting->GetFtpConnection(server.address(), server.user(), server.password());
    ASSERT_NE(dynamic_cast<PipelinedFtpConnection*>(ftp.get()), nullptr);
    expectUpload(*ftp, "a.bin", server.root() / "a.bin", randomBytes(70'000, 3));
    ftp->Close();
    EXPECT_EQ(questions.size(), 3u);
    EXPECT_EQ(TrustStore(config.path().string()).fingerprintFor(server.authority()),
              TestCertificates::fingerprint(certificate.certificate));
    session(FtpEngine::Pipelined, false)
        ->GetFtpConnection(server.address(), server.user(), server.password())
        ->Close();
    EXPECT_EQ(questions.size(), 3u);
}

// A server that offers no TLS where TLS was asked for fails the login with the reason, and
// no user name or password goes in clear text.
TEST_F(PipelinedTlsVsftpdTest, NoTlsOnTheServerIsAFailureNeverClearText) {
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned());
    const struct {
        std::string scheme, reason;
    } cases[] = {
        {"ftpes://", "The server does not offer FTP over TLS."},
        {"ftps://", "A secure connection with the server could not be made"},
    };
    for (const auto& c : cases) {
        try {
            session(FtpEngine::Pipelined, true)
                ->GetFtpConnection(c.scheme + server.authority(), server.user(), server.password());
            ADD_FAILURE() << c.scheme << " logged in";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.code(), InternetError::SecureChannelError) << c.scheme;
            EXPECT_THAT(e.description().value_or(""), HasSubstr(c.reason)) << c.scheme;
        }
    }
    EXPECT_EQ(server.commandCount("USER"), 0);
    EXPECT_TRUE(questions.empty());
}

// A stop in the middle of a TLS upload ends it within a second and the connection with it;
// the server never holds the cut file as if it were whole.
TEST_F(PipelinedTlsVsftpdTest, StopEndsATlsUploadWithinASecond) {
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    auto internet = session(FtpEngine::Pipelined, false, {60s, 60s, 60s, 1s});
    internet->trustForThisSession(
        TestCertificates::fingerprint(TestCertificates::get().selfSigned().certificate));
    auto ftp = internet->GetFtpConnection(server.address(), server.user(), server.password());
    const std::string big = randomBytes(32 << 20, 5);
    writeBytes(local.file("big.bin"), big);
    // Slowed as a speed limit slows it: about 6 MB a second.
    class Slowed : public Recording {
    public:
        void sent(std::uint64_t bytes) override {
            Recording::sent(bytes);
            std::this_thread::sleep_for(10ms);
        }
    } slowed;
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
        while (slowed.lastSent.load() < (1u << 20)) {
            std::this_thread::sleep_for(5ms);
        }
        stoppedAt = std::chrono::steady_clock::now();
        slowed.stop = true;
    });
    const UploadResult result = ftp->PutFile(local.file("big.bin"), "big.bin", &slowed);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_EQ(result.status, UploadResult::Status::Stopped) << result.reason();
    EXPECT_LT(ended - stoppedAt, 1s);
    EXPECT_FALSE(ftp->PutFile(local.file("big.bin"), "again.bin").stored());
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(fs::file_size(server.root() / "big.bin"), big.size());
    // The reply itself, quoted as the log quotes it: a process number may hold "226" too.
    EXPECT_EQ(server.log().find("\"226 "), std::string::npos) << server.log();
}

}  // namespace
