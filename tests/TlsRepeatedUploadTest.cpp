// SPDX-License-Identifier: GPL-3.0-or-later
// The same file sent many times in a row over FTP with TLS, to vsftpd and to proftpd, each
// copy checked byte for byte on the server's disk. Under TLS 1.3 the server sends session
// tickets on every data connection after its handshake; an upload never reads them, and a
// data connection closed with them unread is reset, which can throw away the end of the
// file before the server has read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/CInternetSession.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 50;
constexpr std::size_t kSize = 300 * 1024;

struct Server {
    std::string address, user, password;
    fs::path root;
};

void sendsEveryCopyWhole(CInternetSession& internet, const Server& server, const TempDir& local) {
    const std::string bytes = randomBytes(kSize, 18);
    const std::string file = local.file("page.bin");
    writeBytes(file, bytes);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // A login of its own each time, as each publish run makes.
        auto ftp = internet.GetFtpConnection(server.address, server.user, server.password);
        const std::string remote = "copy" + std::to_string(run % 3) + ".bin";
        const UploadResult result = ftp->PutFile(file, remote);
        ASSERT_TRUE(result.stored()) << result.reason();
        ftp->Close();
        ASSERT_EQ(readBytes(server.root / remote), bytes);
    }
}

TEST(TlsRepeatedUploadTest, Vsftpd) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    TempDir config, local;
    CInternetSession internet("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                              TrustSettings{config.path().string(), "", ""});
    internet.trustForThisSession(
        TestCertificates::fingerprint(TestCertificates::get().selfSigned().certificate));
    sendsEveryCopyWhole(internet,
                        {server.address(), server.user(), server.password(), server.root()}, local);
}

TEST(TlsRepeatedUploadTest, Proftpd) {
    if (const auto why = ProftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    ProftpdTestServer server(TestCertificates::get().signedForLoopback());
    TempDir config, local;
    CInternetSession internet(
        "quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
        TrustSettings{config.path().string(), TestCertificates::get().authority(), ""});
    sendsEveryCopyWhole(internet,
                        {server.address(), server.user(), server.password(), server.root()}, local);
}

}  // namespace
