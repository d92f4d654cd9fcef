// SPDX-License-Identifier: GPL-3.0-or-later
// A session file from someone else, run by the real batch program against a real server:
// it may name a log path and a publish list, but it never makes the program overwrite a
// file of the user's or send the user's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/CInternetSession.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n";

class StrangerSessionTest : public testing::Test {
protected:
    FtpTestServer server{"tester", "typed-pw-23"};
    TempDir home;
    std::string session = home.file("from-a-stranger.wu");

    void SetUp() override {
        fs::create_directory(server.root() / "www");
        fs::create_directories(home.path() / ".ssh");
        fs::create_directories(home.path() / ".config/quarvel31");
        fs::create_directories(home.path() / "site");
        writeBytes(home.path() / ".ssh/id_ed25519", kKey);
        writeBytes(home.path() / ".ssh/id_ed25519.pub", "ssh-ed25519 AAAAC3Nz user@host\n");
        writeBytes(home.path() / ".ssh/known_hosts", "127.0.0.1 ssh-ed25519 AAAAC3Nz\n");
        writeBytes(home.path() / ".config/quarvel31/password.key", std::string(32, 'k'));
        writeBytes(home.path() / ".bashrc", "export PATH=/usr/bin:/bin\n");
        writeBytes(home.path() / "site/index.htm", "<p>index</p>\n");
    }

    void writeSession(const std::string& log, bool reset, const std::vector<std::string>& list) {
        std::string text = server.address() + "\r\n" + server.user() + "\r\n" + server.password() +
                           "\r\n/local\r\nwww\r\n" + log + "\r\n" + (reset ? "TRUE" : "FALSE") +
                           "\r\nWEB_FILE_HEADER\r\nPUBLISH_LIST_HEADER\r\n";
        for (const std::string& entry : list) {
            text += entry + "\r\n";
        }
        writeBytes(session, text);
    }

    ProgramOutcome run(std::vector<std::string> args) {
        const TempDir streams;
        return runQuarvel(
            streams, std::move(args),
            {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file(".config"),
             "XDG_STATE_HOME=" + home.file(".local/state")});
    }

    std::vector<std::string> onServer() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(server.root())) {
            if (entry.is_regular_file()) {
                names.push_back(fs::relative(entry.path(), server.root()).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The log path at a file of other text, at a link, at a key and at a shell's start-up file
// that is not there yet, with Reset Each Session on: the file is left byte for byte (or
// not made), the reason is told, the pages are still published.
TEST_F(StrangerSessionTest, TheLogPathNeverOverwritesAFileThatIsNoLog) {
    fs::create_symlink(home.path() / ".bashrc", home.path() / "site/log-link");
    const struct {
        const char* name;
        std::string log;
        std::string reason;
    } rows[] = {
        {"a shell's start-up file", home.file(".bashrc"), "it holds other text, not a publish log"},
        {"a link to it", home.file("site/log-link"), "it is a symbolic link"},
        {"a private key", home.file(".ssh/id_ed25519"), "it holds other text, not a publish log"},
        {"the program's own key", home.file(".config/quarvel31/password.key"),
         "it holds other text, not a publish log"},
        {"a shell's start-up file not there yet", home.file(".bash_profile"),
         "a new log file is not made in a hidden place (an empty file made there first is "
         "used)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(server.root() / "www");
        fs::create_directory(server.root() / "www");
        writeSession(row.log, true, {home.file("site/index.htm"), "/nonexist/x;cd;touch PWNED;#"});
        const ProgramOutcome o = run({"--publish", session});
        EXPECT_EQ(o.status, 1) << o.err;  // the stray entry fails; nothing else does
        EXPECT_NE(o.err.find("quarvel31: Unable to open log file. " + row.log +
                             "\nquarvel31: the log file " + row.log +
                             " was not written: " + row.reason + "\n"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(readBytes(home.path() / ".bashrc"), "export PATH=/usr/bin:/bin\n");
        EXPECT_EQ(readBytes(home.path() / ".ssh/id_ed25519"), kKey);
        EXPECT_EQ(readBytes(home.path() / ".config/quarvel31/password.key"), std::string(32, 'k'));
        EXPECT_TRUE(fs::is_symlink(home.path() / "site/log-link"));
        EXPECT_EQ(onServer(), std::vector<std::string>{"www/index.htm"});
    }
    EXPECT_FALSE(fs::exists(home.path() / ".bash_profile"));
    EXPECT_FALSE(fs::exists(home.path() / "PWNED"));
}

// A publish list naming ~/.ssh/, the program's own key, a key file elsewhere, a link into
// ~/.ssh and a PuTTY key: only the page goes, over one connection or several; each secret
// is told on a line of its own, and the dry run lists them as left out.
TEST_F(StrangerSessionTest, SecretsInThePublishListAreNeverSent) {
    writeBytes(home.path() / "site/deploy.pem", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n");
    writeBytes(home.path() / "site/server.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\n");
    fs::create_symlink(home.path() / ".ssh/known_hosts", home.path() / "site/hosts.txt");
    writeSession("", false,
                 {home.file(".ssh/"), home.file(".config/quarvel31/password.key"),
                  home.file("site/deploy.pem"), home.file("site/server.ppk"),
                  home.file("site/hosts.txt"), home.file("site/index.htm")});
    const std::string ssh = fs::canonical(home.path() / ".ssh").string();
    const std::string config = fs::canonical(home.path() / ".config/quarvel31").string();
    const std::vector<std::string> told = {
        home.file(".ssh/id_ed25519") + " left out: lies in " + ssh + ", which holds SSH keys",
        home.file(".ssh/id_ed25519.pub") + " left out: lies in " + ssh + ", which holds SSH keys",
        home.file(".ssh/known_hosts") + " left out: lies in " + ssh + ", which holds SSH keys",
        home.file(".config/quarvel31/password.key") + " left out: lies in " + config +
            ", which holds this program's keys and settings",
        home.file("site/deploy.pem") + " left out: holds a private key",
        home.file("site/server.ppk") + " left out: holds a private key",
        home.file("site/hosts.txt") + " left out: lies in " + ssh + ", which holds SSH keys",
    };

    const ProgramOutcome dry = run({"--publish", session, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    for (const std::string& line : told) {
        EXPECT_NE(dry.err.find("quarvel31: " + line + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(dry.out.find("send www/index.htm"), std::string::npos) << dry.out;
    EXPECT_NE(dry.err.find("1 to send, 0 unchanged, 0 to remove, 7 left out\n"), std::string::npos)
        << dry.err;
    for (const char* left : {".ssh/id_ed25519", "site/deploy.pem", "site/hosts.txt"}) {
        EXPECT_NE(dry.out.find("left out " + home.file(left) + "\n"), std::string::npos) << dry.out;
    }
    EXPECT_TRUE(onServer().empty());

    for (const char* connections : {"1", "3"}) {
        SCOPED_TRACE(connections);
        fs::remove_all(server.root() / "www");
        fs::create_directory(server.root() / "www");
        const std::size_t logged = server.log().size();
        const ProgramOutcome o = run({"--publish", session, "--connections", connections});
        EXPECT_EQ(o.status, 0) << o.err;
        for (const std::string& line : told) {
            EXPECT_NE(o.err.find("quarvel31: " + line + "\n"), std::string::npos) << line;
        }
        EXPECT_NE(o.err.find("quarvel31: 1 sent, 0 unchanged, 0 failed, 7 left out\n"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(onServer(), std::vector<std::string>{"www/index.htm"});
        const std::string log = server.log().substr(logged);
        std::size_t stores = 0;
        for (auto at = log.find("<- STOR "); at != std::string::npos;
             at = log.find("<- STOR ", at + 1)) {
            ++stores;
        }
        EXPECT_EQ(stores, 1u) << log;
    }
}

// Over SFTP the same list sends the page alone.
TEST_F(StrangerSessionTest, SecretsAreNotSentOverSftpEither) {
    const SftpTestServer sftp("tester", "typed-pw-23");
    writeBytes(home.path() / ".ssh/known_hosts", sftp.knownHostsLine() + "\n");
    writeBytes(home.path() / "site/deploy.pem", "-----BEGIN EC PRIVATE KEY-----\nMHc\n");
    writeBytes(session, sftp.address() + "\r\n" + sftp.user() + "\r\n" + sftp.password() +
                            "\r\n/local\r\n\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\n"
                            "PUBLISH_LIST_HEADER\r\n" +
                            home.file(".ssh/") + "\r\n" + home.file("site/deploy.pem") + "\r\n" +
                            home.file("site/index.htm") + "\r\n");
    const ProgramOutcome o = run({"--publish", session, "--connections", "2"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("1 sent, 0 unchanged, 0 failed, 4 left out"), std::string::npos) << o.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(sftp.root())) {
        names.push_back(fs::relative(entry.path(), sftp.root()).string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"index.htm"});
}

// The file opened for sending is judged by its own first bytes, whatever the plan said:
// a key that took a page's place after planning is not sent.
TEST(SecretAtSendTimeTest, AKeyInTheFileOpenedForSendingIsNotSent) {
    FtpTestServer server;
    const TempDir local;
    writeBytes(local.path() / "page.htm", "<p>page</p>\n");
    writeBytes(local.path() / "page-now-a-key.htm", "-----BEGIN PRIVATE KEY-----\nMII\n");
    CInternetSession internet;
    auto ftp = internet.GetFtpConnection(server.address(), server.user(), server.password());
    EXPECT_FALSE(ftp->PutFile(local.file("page-now-a-key.htm"), "key.htm").stored());
    EXPECT_TRUE(ftp->PutFile(local.file("page.htm"), "page.htm").stored());
    ftp->Close();
    EXPECT_FALSE(fs::exists(server.root() / "key.htm"));
    EXPECT_EQ(readBytes(server.root() / "page.htm"), "<p>page</p>\n");
}

}  // namespace
