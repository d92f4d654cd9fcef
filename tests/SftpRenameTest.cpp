// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a live file over SFTP through a temporary name, on servers that rename as
// OpenSSH does (posix-rename@openssh.com), as the first protocol version does (never over
// an existing file), and that refuse a rename part-way: the old file is never gone, and
// only our own temporary file is ever removed. A connection lost between the renames
// leaves the next run what it needs to put things right.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/CInternetSession.h"
#include "platform/TemporaryUpload.h"
#include "publish/PublishRecord.h"
#include "publish/PublishRun.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/ScriptedServices.h"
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

// A server that renames over nothing, whose connection is lost in the middle of replacing
// www/index.htm: after the old file went aside, or after the new one went in. The record
// names the aside copy; the next run puts the old file back or removes the copy, and the
// file it sends again goes in, while a stranger's files beside them stay as they are.
struct CutCase {
    const char* name;
    int connections;
    // The rename the server cuts the connection after: the first is refused (a file is in
    // the way), the second moves the old one aside, the third the new one in.
    int cutAfterRename;
    bool strangerChangesAside;   // between the runs
    bool sentAgain;              // the second run still publishes index.htm
    const char* liveAfterwards;  // nothing: no file there
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class SftpRenameCutTest : public testing::TestWithParam<CutCase> {
protected:
    TempDir local, config, state;

    PublishResult publish(const SftpTestServer& server, const std::vector<std::string>& names,
                          std::string& transcript) {
        SessionState s;
        ScriptedServices ui{s};
        ui.form.serverName = server.address();
        ui.form.userName = server.user();
        ui.form.password = server.password();
        ui.form.publishDirectory = "www";
        for (const std::string& name : names) {
            s.publishList.add(local.file(name));
        }
        CInternetSession internet(
            "quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
            TrustSettings{config.path().string(), "", config.file("known_hosts")});
        PublishRun run(s, ui, internet, [] { return std::int64_t{1234567890}; }, {});
        SiteOverrides overrides;
        overrides.temporaryNames = true;
        overrides.changedOnly = true;
        overrides.connections = GetParam().connections;
        run.useSite({config.path().string(), state.path().string()}, overrides);
        const PublishResult result = run.run();
        transcript = s.transcript;
        return result;
    }
    std::vector<AsideCopy> asides(const SftpTestServer& server) {
        std::string error;
        const auto record = PublishRecord::open(state.path().string(), error);
        std::vector<AsideCopy> copies;
        EXPECT_TRUE(record && record->asides({server.address(), server.user(), "www"}, copies))
            << error;
        return copies;
    }
};

TEST_P(SftpRenameCutTest, TheNextRunPutsTheOldFileBackOrRemovesIt) {
    const CutCase& c = GetParam();
    std::vector<std::string> options = {"no-posix-rename",
                                        "cut-after-rename=" + std::to_string(c.cutAfterRename)};
    if (c.connections == 1) {
        // No fresh connection takes the file in the same run: the next run mends it. With
        // several, one logged in already takes it, whenever the others' logins came.
        options.push_back("down-after-cut-until=" + local.file("back"));
    }
    SftpTestServer server("tester", "secret", SftpTestServer::Login::Password, options);
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    const fs::path www = server.root() / "www";
    fs::create_directory(www);
    writeBytes(www / "index.htm", "old page");
    // A stranger's files, one of them under a name like ours.
    writeBytes(www / "other.htm", "not ours");
    writeBytes(www / ".index.htm.quarvel-0badf00d.tmp", "not ours either");
    writeBytes(local.file("index.htm"), "new page");
    writeBytes(local.file("b.htm"), "b");

    std::string transcript;
    const PublishResult cut = publish(server, {"index.htm"}, transcript);
    EXPECT_EQ(cut.transferred + cut.failed, 1) << transcript;
    EXPECT_NE(server.log().find("cut after rename " + std::to_string(c.cutAfterRename)),
              std::string::npos)
        << server.log();
    // The old file went aside under a name the record holds; no other file was touched.
    const std::vector<AsideCopy> left = asides(server);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].live, "www/index.htm");
    EXPECT_EQ(left[0].size, std::optional<std::uint64_t>(8));
    ASSERT_TRUE(fs::exists(server.root() / left[0].aside));
    EXPECT_EQ(readBytes(server.root() / left[0].aside), "old page");
    EXPECT_EQ(readBytes(www / "other.htm"), "not ours");
    if (c.cutAfterRename == 2 && c.connections == 1) {
        EXPECT_FALSE(fs::exists(www / "index.htm"));  // the page is missing until then
    }
    std::vector<std::string> names = {".index.htm.quarvel-0badf00d.tmp", "b.htm", "other.htm"};
    if (c.strangerChangesAside) {
        writeBytes(server.root() / left[0].aside, "someone else's now");
        names.push_back(fs::path(left[0].aside).filename().string());
    }
    if (c.liveAfterwards != nullptr) {
        names.push_back("index.htm");
    }
    std::sort(names.begin(), names.end());

    writeBytes(local.file("back"), "");
    const PublishResult mended =
        publish(server,
                c.sentAgain ? std::vector<std::string>{"index.htm", "b.htm"}
                            : std::vector<std::string>{"b.htm"},
                transcript);
    EXPECT_EQ(mended.failed, 0) << transcript;
    if (c.liveAfterwards != nullptr) {
        EXPECT_EQ(readBytes(www / "index.htm"), c.liveAfterwards);
    }
    EXPECT_EQ(readBytes(www / "b.htm"), "b");
    EXPECT_EQ(readBytes(www / "other.htm"), "not ours");
    EXPECT_EQ(readBytes(www / ".index.htm.quarvel-0badf00d.tmp"), "not ours either");
    EXPECT_EQ(namesIn(www), names);
    if (c.strangerChangesAside) {
        EXPECT_EQ(readBytes(server.root() / left[0].aside), "someone else's now");
    }
    EXPECT_TRUE(asides(server).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SftpRenameCutTest,
    testing::Values(
        CutCase{"AfterTheOldFileWentAsideSentAgain", 1, 2, false, true, "new page"},
        CutCase{"AfterTheOldFileWentAsideNoLongerPublished", 1, 2, false, false, "old page"},
        // The file whose connection was lost went in over another one in the same run.
        CutCase{"AfterTheOldFileWentAsideSeveralConnections", 3, 2, false, false, "new page"},
        CutCase{"AfterTheNewFileWentIn", 1, 3, false, true, "new page"},
        CutCase{"AfterTheNewFileWentInNoLongerPublished", 1, 3, false, false, "new page"},
        // No longer as we left it: neither put back nor removed.
        CutCase{"AsideCopyChangedSinceIsLeftAlone", 1, 2, true, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
