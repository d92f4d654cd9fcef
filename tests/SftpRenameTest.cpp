// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a live file over SFTP through a temporary name, on servers that rename as
// OpenSSH does (posix-rename@openssh.com), as the first protocol version does (never over
// an existing file), and that refuse a rename part-way: the old file is never gone, and
// only our own temporary file is ever removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/CInternetSession.h"
#include "platform/TemporaryUpload.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

// The names in a folder of the server's disk.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct RenameCase {
    const char* name;
    std::vector<std::string> misbehaviour;
    bool replaced;  // the new file took the old one's place
    std::vector<int> refusedRenames;
};

void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.name;
}

class SftpRenameTest : public TrustFixture, public testing::WithParamInterface<RenameCase> {};

TEST_P(SftpRenameTest, TheLiveFileIsNeverLost) {
    const RenameCase& c = GetParam();
    SftpTestServer server("tester", "secret", SftpTestServer::Login::Password, c.misbehaviour);
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    auto session =
        askingSession({5000ms, 5000ms, 5000ms, 2000ms}, "", config.file("known_hosts"), false);
    auto ftp = session->GetFtpConnection(server.address(), server.user(), server.password());
    fs::create_directory(server.root() / "www");
    writeBytes(server.root() / "www" / "index.htm", "old page");
    writeBytes(local.file("index.htm"), "new page");

    const UploadResult result =
        putFileViaTemporaryName(*ftp, local.file("index.htm"), "www/index.htm", nullptr);
    EXPECT_EQ(result.stored(), c.replaced) << result.reason();
    EXPECT_EQ(readBytes(server.root() / "www" / "index.htm"), c.replaced ? "new page" : "old page");
    EXPECT_EQ(namesIn(server.root() / "www"), std::vector<std::string>{"index.htm"});
    if (!c.replaced) {
        EXPECT_EQ(result.kind, FailureKind::Refused);
        EXPECT_THAT(result.reason(), HasSubstr("could not be put in place of the old one"));
        EXPECT_THAT(result.reason(), HasSubstr("Renaming is not allowed here"));
    }
    // The server writes its log a moment after it answered.
    const auto logShows = [&server](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (server.log().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return server.log().find(text) != std::string::npos;
    };
    for (const int n : c.refusedRenames) {
        EXPECT_TRUE(logShows("refused rename " + std::to_string(n) + "\n")) << server.log();
    }
    // A new name with nothing in the way goes in as well, and the connection is in step.
    writeBytes(local.file("new.htm"), "fresh");
    const auto has = [&c](const std::string& what) {
        return std::find(c.misbehaviour.begin(), c.misbehaviour.end(), what) !=
               c.misbehaviour.end();
    };
    const bool renamesAtAll = !has("refuse-renames=all");
    if (!has("no-posix-rename") && c.replaced) {
        EXPECT_TRUE(logShows("posix-rename\n")) << server.log();
    } else {
        EXPECT_EQ(server.log().find("posix-rename\n"), std::string::npos);
    }
    EXPECT_EQ(putFileViaTemporaryName(*ftp, local.file("new.htm"), "www/new.htm", nullptr).stored(),
              renamesAtAll);
    expectUpload(*ftp, "www/after.htm", server.root() / "www" / "after.htm", "after");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SftpRenameTest,
    testing::Values(
        RenameCase{"PosixRenameReplacesInOneStep", {}, true, {}},
        RenameCase{"FirstVersionRenameGoesAsideThenIn", {"no-posix-rename"}, true, {}},
        RenameCase{"RefusedPosixRename", {"refuse-renames=1"}, false, {1}},
        // The old file went aside, the new one was refused its place: the old one is back.
        RenameCase{"RefusedRenameInPutsTheOldFileBack",
                   {"no-posix-rename", "refuse-renames=2"},
                   false,
                   {2}},
        RenameCase{"EveryRenameRefused", {"no-posix-rename", "refuse-renames=all"}, false, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// OpenSSH's server offers posix-rename: the file is replaced in one step, and nothing but
// the file is left. (Its log of SFTP requests goes to syslog alone, so the scripted server
// above is where the extension is seen in use.)
TEST(OpenSshRenameTest, ReplacesTheLiveFileInOneStep) {
    if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::KeysOnly)) {
        GTEST_SKIP() << *why;
    }
    OpenSshTestServer server({"ed25519"}, OpenSshTestServer::Login::KeysOnly);
    TempDir home;
    fs::create_directories(home.path() / "ssh");
    runShell("ssh-keygen -q -t ed25519 -N '' -f '" + home.file("ssh/id_ed25519") + "'");
    server.authorize(readBytes(home.file("ssh/id_ed25519.pub")));
    writeBytes(home.file("ssh/known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession session("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                             {home.path().string(), "", home.file("ssh/known_hosts")});
    SshLogin login;
    login.sshFolder = home.file("ssh");
    login.agentSocket = "";
    session.setSshLogin(login);
    auto ftp = session.GetFtpConnection(server.address(), server.user(), "");
    writeBytes(server.root() / "index.htm", "old page");
    writeBytes(home.file("index.htm"), "new page");
    const UploadResult result =
        putFileViaTemporaryName(*ftp, home.file("index.htm"), "index.htm", nullptr);
    ASSERT_TRUE(result.stored()) << result.reason();
    EXPECT_EQ(readBytes(server.root() / "index.htm"), "new page");
    EXPECT_EQ(namesIn(server.root()), std::vector<std::string>{"index.htm"});
}

}  // namespace
