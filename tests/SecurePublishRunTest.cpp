// SPDX-License-Identifier: GPL-3.0-or-later
// The Publish command over FTP over TLS and SFTP: the same transcript as over plain FTP,
// and the trust question asked through the services.
#include "publish/PublishRun.h"

#include <gtest/gtest.h>

#include "platform/CInternetSession.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Publishes one small list over a secured connection and compares the session's transcript and the
// server's disk with fixed values. A test prepares its server, gets a session from internet(),
// passes it to publish() and then checks s, ui and the server's folder. The session's question
// handler uses ui through this fixture, so the session must not outlive it.
class SecurePublishRunTest : public testing::Test {
protected:
    // The session asks its trust questions as the desktop does: a Yes/No message box.
    std::unique_ptr<CInternetSession> internet(TrustSettings trust) {
        // Whatever folder the caller passed is replaced, so trust decisions made in a test stay in
        // its temporary directory.
        trust.configFolder = config.path().string();
        auto session = std::make_unique<CInternetSession>(
            "quarvel31", InternetTimeouts{5000ms, 5000ms, 5000ms, 2000ms}, trust);
        session->setTrustQuestion([this](const TrustQuestion& q) {
            return ui.messageBox(trustQuestionText(q),
                                 MessageBoxType::YesNo | MessageBoxType::IconQuestion) ==
                   MessageBoxResult::Yes;
        });
        return session;
    }

    // Publishes a.htm, a missing gone.htm (its upload fails) and sub/b.gif into www.
    void publish(CInternetSession& session, const std::string& server, const std::string& user,
                 const std::string& password) {
        ui.form.serverName = server;
        ui.form.userName = user;
        ui.form.password = password;
        ui.form.publishDirectory = "www";
        writeBytes(local.file("a.htm"), "<p>a</p>\r\n");
        fs::create_directory(local.path() / "sub");
        writeBytes(local.path() / "sub" / "b.gif", "GIF89a");
        s.publishList.add(local.file("a.htm"));
        // Nothing writes gone.htm, so the middle entry fails and the transcript can show that the
        // run goes on to b.gif.
        s.publishList.add(local.file("gone.htm"));
        s.publishList.add((local.path() / "sub" / "b.gif").string());
        runPublish(s, ui, session, [] { return std::int64_t{1}; });
    }

    // The login directory varies with the server's temporary folder, the rest is fixed. The local
    // folder is not part of the remote name: sub/b.gif arrives as www/b.gif.
    std::string expectedTranscript(const fs::path& loginDirectory) const {
        return "Connection Established\r\nCurrent Directory " + loginDirectory.string() +
               "\r\nFile: www/a.htm successfully transfered.\r\n"
               "Unable to transfer file: www/gone.htm\r\n"
               "File: www/b.gif successfully transfered.\r\nConnection Closed\r\n";
    }

    TempDir config;
    TempDir local;
    SessionState s;
    // Members are constructed in declaration order, so s has to stay above ui, which is
    // initialised from it.
    ScriptedServices ui{s};
};

TEST_F(SecurePublishRunTest, FtpOverTlsKeepsTheTranscript) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    fs::create_directory(server.root() / "www");
    // Open to everyone, so the uploads do not depend on which account the server writes as.
    fs::permissions(server.root() / "www", fs::perms::all);
    // No authority vouches for a self-signed certificate, so the connect needs this one Yes.
    ui.messageAnswers = {MessageBoxResult::Yes};
    auto session = internet({});
    publish(*session, server.address(), server.user(), server.password());

    EXPECT_EQ(s.transcript, expectedTranscript(server.root()));
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>\r\n");
    EXPECT_EQ(readBytes(server.root() / "www" / "b.gif"), "GIF89a");
    // One question covers the whole run, although two files are transferred after the login.
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_NE(ui.messages()[0].find("Trust this certificate"), std::string::npos);
}

TEST_F(SecurePublishRunTest, SftpKeepsTheTranscript) {
    SftpTestServer server;
    fs::create_directory(server.root() / "www");
    // The host key is known before the connect, which is why no message box may appear and no
    // answer is scripted.
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    auto session = internet({"", "", config.file("known_hosts")});
    publish(*session, server.address(), server.user(), server.password());

    EXPECT_EQ(s.transcript, expectedTranscript(server.root()));
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>\r\n");
    EXPECT_EQ(readBytes(server.root() / "www" / "b.gif"), "GIF89a");
    EXPECT_TRUE(ui.messages().empty());
}

}  // namespace
