// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/TrustStore.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/VsftpdTestServer.h"

namespace {

namespace fs = std::filesystem;

// Runs the real program in batch mode with a private home folder (its known_hosts) and
// configuration folder.
ProgramOutcome runProgram(const TempDir& home, std::vector<std::string> args) {
    return runQuarvel(home, std::move(args),
                      {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config")});
}

// The batch mode never asks: an unknown server fails with status 2 and its fingerprint on
// the error stream; --trust with that fingerprint publishes, for that run only.
TEST(BatchTrustTest, UnknownServerFailsUntilTrustedForTheRun) {
    SftpTestServer server;
    TempDir home;
    fs::create_directory(server.root() / "www");
    writeBytes(home.file("a.htm"), "<p>a</p>\r\n");
    const std::string session = home.file("site.wu");
    writeBytes(session, server.address() + "\r\n" + server.user() + "\r\n" + server.password() +
                            "\r\n/local\r\nwww\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\n"
                            "PUBLISH_LIST_HEADER\r\n" +
                            home.file("a.htm") + "\r\n");

    const ProgramOutcome refused = runProgram(home, {"--publish", session});
    EXPECT_EQ(refused.status, 2) << refused.err;
    const auto at = refused.err.find("SHA256:");
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string fingerprint =
        refused.err.substr(at, refused.err.find_first_of(" \n", at) - at);
    EXPECT_NE(refused.err.find("add --trust " + fingerprint + "\n"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "Attempting Connection....Please Wait\n");
    EXPECT_EQ(server.loginCount(), 0);

    const ProgramOutcome trusted = runProgram(home, {"--publish", session, "--trust", fingerprint});
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_EQ(trusted.out,
              "Attempting Connection....Please Wait\nConnection Established\n"
              "Current Directory " +
                  server.root().string() +
                  "\nFile: www/a.htm successfully transfered.\nConnection Closed\n");
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>\r\n");
    EXPECT_FALSE(fs::exists(home.path() / ".ssh" / "known_hosts"));

    EXPECT_EQ(runProgram(home, {"--publish", session, "--trust", "SHA256:other"}).status, 2);
}

class BatchCertificateTest : public testing::TestWithParam<const char*> {};

// A certificate trusted before, replaced by another on the same address: the batch mode
// warns that it changed, as the window does, and offers no --trust to get past it; a
// first contact with the same server still gets the hint. Over either FTP engine.
TEST_P(BatchCertificateTest, AChangedCertificateIsAWarningWithNoWayAroundIt) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    using Tls = VsftpdTestServer::Tls;
    const TestCertificates& certificates = TestCertificates::get();
    TempDir home;
    writeBytes(home.file("a.htm"), "<p>a</p>\r\n");
    const std::string session = home.file("site.wu");
    const auto writeSession = [&](const VsftpdTestServer& server) {
        writeBytes(session, server.address() + "\r\n" + server.user() + "\r\n" + server.password() +
                                "\r\n/local\r\n\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\n"
                                "PUBLISH_LIST_HEADER\r\n" +
                                home.file("a.htm") + "\r\n");
    };
    int port = 0;
    {
        VsftpdTestServer first(Tls::Explicit, certificates.selfSigned());
        port = first.port();
        TrustStore(home.file("config/quarvel31"))
            .remember(first.authority(),
                      TestCertificates::fingerprint(certificates.selfSigned().certificate));
        writeSession(first);
        const ProgramOutcome trusted =
            runProgram(home, {"--publish", session, "--ftp-engine", GetParam()});
        EXPECT_EQ(trusted.status, 0) << trusted.err;
        EXPECT_EQ(readBytes(first.root() / "a.htm"), "<p>a</p>\r\n");
    }

    VsftpdTestServer second(Tls::Explicit, certificates.signedForOtherName(), 0, port);
    writeSession(second);
    const ProgramOutcome changed =
        runProgram(home, {"--publish", session, "--ftp-engine", GetParam()});
    EXPECT_EQ(changed.status, 2);
    EXPECT_NE(changed.err.find("WARNING: the certificate of the server " + second.authority() +
                               " has changed since you trusted it."),
              std::string::npos)
        << changed.err;
    EXPECT_NE(changed.err.find(
                  TestCertificates::fingerprint(certificates.signedForOtherName().certificate)),
              std::string::npos)
        << changed.err;
    EXPECT_EQ(changed.err.find("--trust"), std::string::npos) << changed.err;
    EXPECT_NE(changed.err.find("quarvel31: if the new certificate is right, publish the session "
                               "once from the window and trust it there\n"),
              std::string::npos)
        << changed.err;
    EXPECT_EQ(second.loginCount(), 0);
    EXPECT_FALSE(fs::exists(second.root() / "a.htm"));

    TempDir stranger;
    const ProgramOutcome first =
        runProgram(stranger, {"--publish", session, "--ftp-engine", GetParam()});
    EXPECT_EQ(first.status, 2);
    EXPECT_NE(first.err.find("add --trust " + TestCertificates::fingerprint(
                                                  certificates.signedForOtherName().certificate)),
              std::string::npos)
        << first.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, BatchCertificateTest, testing::Values("libcurl", "pipelined"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
