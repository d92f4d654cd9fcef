// SPDX-License-Identifier: GPL-3.0-or-later
// The window over the pipelined FTP engine and TLS: a certificate that cannot be verified is
// put to the user as over libcurl, and the run goes on over the engine the destination chose.
#include <QPlainTextEdit>
#include <filesystem>

#include "platform/TrustStore.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;

TEST_F(GuiTest, OverThePipelinedEngineAnUnverifiedServerIsAskedAboutAndTrustedOnYes) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    const TestCertificates::Pair certificate = TestCertificates::get().selfSigned();
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, certificate);
    fs::create_directory(server.root() / "www");
    fs::permissions(server.root() / "www", fs::perms::all);
    writeBytes(keys.path() / "sites.toml", "[[site]]\nserver = \"" + server.address() +
                                               "\"\nuser = \"" + server.user() +
                                               "\"\ndirectory = \"www\"\nftp_engine = "
                                               "\"pipelined\"\n");
    fs::permissions(keys.path() / "sites.toml", fs::perms::owner_read | fs::perms::owner_write);
    start();
    type("publishTo", "www");
    type("serverName", QString::fromStdString(server.address()));
    type("userName", QString::fromStdString(server.user()));
    type("password", QString::fromStdString(server.password()));
    writeBytes(files.file("a.htm"), "<p>a</p>");
    session().publishList.add(files.file("a.htm"));
    modal.messageAnswers = {MessageBoxResult::Yes};
    menu("&Publish");
    waitForRun();
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find("Trust this certificate"), std::string::npos);
    EXPECT_EQ(modal.messages[0].type,
              MessageBoxType::YesNo | MessageBoxType::IconQuestion | MessageBoxType::HelpOnTrust);
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>");
    const std::string status = child<QPlainTextEdit>("status")->toPlainText().toStdString();
    EXPECT_EQ(status.find("published over libcurl"), std::string::npos) << status;
    EXPECT_TRUE(status.ends_with("Connection Closed\n")) << status;
    EXPECT_EQ(TrustStore(keys.path().string()).fingerprintFor(server.authority()),
              TestCertificates::fingerprint(certificate.certificate));
    // Our own connection asks for binary mode as it logs in, before anything else.
    const std::string log = server.log();
    EXPECT_LT(log.find("\"TYPE I\""), log.find("\"PWD\"")) << log;
}
