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
#include "tests/support/ProftpdTestServer.h"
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

RunningServer vsftpd(VsftpdTestServer::Tls tls, const TestCertificates::Pair& certificate) {
    auto server = std::make_shared<VsftpdTestServer>(tls, certificate);
    return {server->address(),
            server->user(),
            server->password(),
            server->root(),
            [server](const std::string& verb) { return server->commandCount(verb); },
            server};
}

RunningServer proftpd(const std::string& protocols, const TestCertificates::Pair& certificate) {
    auto server = std::make_shared<ProftpdTestServer>(certificate, protocols);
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
    {"ProftpdTls12", &ProftpdTestServer::unavailable,
     [](const auto& c) { return proftpd("TLSv1.2", c); }, true},
    {"ProftpdTls13", &ProftpdTestServer::unavailable,
     [](const auto& c) { return proftpd("TLSv1.3", c); }, true},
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
// comes over TLS too.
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
        puts.push_back({local.file(name), "sub/" + name, controls.back().get()});
    }
    const std::vector<UploadResult> results = ftp->PutFiles(puts);
    ASSERT_EQ(results.size(), puts.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].stored()) << i << ": " << results[i].reason();
        EXPECT_TRUE(readBytes(server.root / puts[i].remoteFile) == contents[i]) << i;
        EXPECT_TRUE(controls[i]->content == contents[i]) << i;
    }
    std::vector<RemoteEntry> entries;
    const UploadResult listed = ftp->ListDirectory("sub", entries);
    EXPECT_TRUE(listed.stored()) << listed.reason();
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kFiles));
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

}  // namespace
