// SPDX-License-Identifier: GPL-3.0-or-later
// pyftpdlib over TLS, as an ordinary user: the login and commands work, but pyftpdlib drops
// a data connection whose TLS handshake begins before the transfer's command, which is
// when libcurl begins it, and no option of libcurl's changes that. Each such transfer fails
// alone, saying why, and the connection goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/CInternetSession.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

TEST_F(TrustFixture, PyftpdlibRefusesTheSecureDataConnection) {
    const TestCertificates::Pair certificate = TestCertificates::get().signedForLoopback();
    FtpTestServer server(FtpTestServer::Tls{certificate.certificate, certificate.key});
    auto session = askingSession({5000ms, 5000ms, 5000ms, 2000ms},
                                 TestCertificates::get().authority(), "", false);
    auto ftp = session->GetFtpConnection(server.address(), server.user(), server.password());
    writeBytes(local.file("page.htm"), "<p>page</p>");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UploadResult result = ftp->PutFile(local.file("page.htm"), "page.htm");
        EXPECT_EQ(result.status, UploadResult::Status::Failed);
        EXPECT_EQ(result.kind, FailureKind::Refused) << result.reason();
        EXPECT_THAT(result.reason(), HasSubstr("refused the secure data connection"));
        // Nothing of the page reached the server; on a loaded machine pyftpdlib may have
        // opened the file before the handshake failed.
        EXPECT_TRUE(!fs::exists(server.root() / "page.htm") ||
                    fs::file_size(server.root() / "page.htm") == 0);
        // libcurl gives up its control connection after such a handshake: a new one goes on.
        EXPECT_THAT(result.note, HasSubstr("opened again"));
    }
    // The control connection is in step.
    EXPECT_TRUE(ftp->MakeDirectory("after").stored());
    EXPECT_TRUE(fs::is_directory(server.root() / "after"));
    // The server logs a login a moment after it answered it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server.loginCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.loginCount(), 3) << server.log();
}

}  // namespace
