// SPDX-License-Identifier: GPL-3.0-or-later
// The batch mode logging in to sshd with a key: --identity names it and the session holds
// no password; a locked key without a terminal to ask on fails with status 2 and says how
// to go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/OpenSshTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class SftpBatchLoginTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::KeysOnly)) {
            GTEST_SKIP() << *why;
        }
        server = std::make_unique<OpenSshTestServer>(std::vector<std::string>{"ed25519"},
                                                     OpenSshTestServer::Login::KeysOnly);
        fs::create_directories(home.path() / ".ssh");
        writeBytes(home.file(".ssh/known_hosts"), server->knownHostsLine() + "\n");
        writeBytes(home.file("a.htm"), "<p>a</p>");
        // No password in the session file.
        writeBytes(session(), server->address() + "\r\n" + server->user() +
                                  "\r\n\r\n/local\r\n\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\n"
                                  "PUBLISH_LIST_HEADER\r\n" +
                                  home.file("a.htm") + "\r\n");
    }
    std::string session() const { return home.file("site.wu"); }
    std::string makeKey(const std::string& passphrase) const {
        const std::string key = home.file("keys/site_key");
        fs::create_directories(home.path() / "keys");
        runShell("ssh-keygen -q -t ed25519 -N '" + passphrase + "' -f '" + key + "'");
        server->authorize(readBytes(key + ".pub"));
        return key;
    }
    ProgramOutcome run(std::vector<std::string> args) const {
        return runQuarvel(home, std::move(args),
                          {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config"),
                           "SSH_AUTH_SOCK="});
    }

    TempDir home;
    std::unique_ptr<OpenSshTestServer> server;
};

TEST_F(SftpBatchLoginTest, IdentityFlagLogsInWithoutAPassword) {
    const std::string key = makeKey("");
    const ProgramOutcome done = run({"--publish", session(), "--identity", key});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(readBytes(server->root() / "a.htm"), "<p>a</p>");
    EXPECT_EQ(server->loginCount(), 1);
}

TEST_F(SftpBatchLoginTest, TheSiteSettingNamesTheKey) {
    const std::string key = makeKey("");
    fs::create_directories(home.path() / "config" / "quarvel31");
    const std::string sites = home.file("config/quarvel31/sites.toml");
    writeBytes(sites, "[[site]]\nserver = \"" + server->address() + "\"\nuser = \"" +
                          server->user() + "\"\ndirectory = \"\"\nidentity_file = \"" + key +
                          "\"\n");
    fs::permissions(sites, fs::perms::owner_read | fs::perms::owner_write);
    const ProgramOutcome done = run({"--publish", session()});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(readBytes(server->root() / "a.htm"), "<p>a</p>");
}

TEST_F(SftpBatchLoginTest, ALockedKeyWithoutATerminalFailsWithHowToGoOn) {
    const std::string key = makeKey("locked");
    const ProgramOutcome refused = run({"--publish", session(), "--identity", key});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(key));
    EXPECT_THAT(refused.err, HasSubstr("SSH agent"));
    EXPECT_THAT(refused.err, HasSubstr("--identity"));
    EXPECT_FALSE(fs::exists(server->root() / "a.htm"));
}

}  // namespace
