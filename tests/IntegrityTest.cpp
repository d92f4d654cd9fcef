// SPDX-License-Identifier: GPL-3.0-or-later
// What the transcript calls sent is on the server byte for byte, and what the record calls
// sent is what the server holds: against a real server, at the edges where a busy host, a
// server changed behind the record's back or a killed run try it.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/CInternetSession.h"
#include "publish/PublishRecord.h"
#include "publish/PublishRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/LimitedFtpServer.h"
#include "tests/support/RunningQuarvel.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Clock kClock = [] { return std::int64_t{1234567890}; };

class IntegrityFixture : public testing::Test {
protected:
    FtpEngine engine = FtpEngine::Libcurl;  // what plain FTP goes over
    TempDir local, config, state;
    fs::path site = local.path() / "site";
    PathList list;
    CInternetSession internet;

    std::string add(const std::string& relative, const std::string& bytes) {
        const fs::path path = site / relative;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        list.add(path.string());
        return path.string();
    }

    struct Run {
        PublishResult result;
        std::string transcript;
        std::vector<std::string> messages;
        std::vector<std::string> notices;
        std::vector<std::string> preview;
    };
    struct Notices : PublishObserver {
        std::vector<std::string> seen;
        std::vector<std::string> preview;
        void notice(const std::string& text) override { seen.push_back(text); }
        void previewed(const std::vector<PreviewEntry>& entries) override {
            for (const PreviewEntry& entry : entries) {
                preview.push_back(entry.remotePath + " " +
                                  std::to_string(static_cast<int>(entry.action)));
            }
        }
    };
    Run publish(const LimitedFtpServer& server, SiteOverrides overrides,
                PublishOptions options = {}) {
        SessionState s;
        ScriptedServices ui{s};
        ui.form.serverName = server.address();
        ui.form.userName = server.user();
        ui.form.password = server.password();
        ui.form.publishDirectory = "www";
        s.publishList = list;
        PublishRun run(s, ui, internet, kClock, options);
        Notices notices;
        run.setObserver(&notices);
        run.useSite({config.path().string(), state.path().string()}, std::move(overrides));
        Run done{run.run(), {}, {}, {}, {}};
        done.transcript = s.transcript;
        done.messages = ui.messages();
        done.notices = notices.seen;
        done.preview = notices.preview;
        return done;
    }
    SiteOverrides settings(bool keepFolders, bool changedOnly, int connections,
                           bool temporaryNames = false) const {
        SiteOverrides overrides;
        overrides.pipelinedFtp = engine == FtpEngine::Pipelined;
        if (keepFolders) {
            overrides.siteFolder = std::string();
        }
        overrides.changedOnly = changedOnly;
        overrides.connections = connections;
        overrides.temporaryNames = temporaryNames;
        return overrides;
    }
    SiteOverrides inSite(bool changedOnly, int connections) {
        SiteOverrides overrides = settings(false, changedOnly, connections);
        overrides.siteFolder = site.string();
        return overrides;
    }
    RecordedFiles recorded(const LimitedFtpServer& server) {
        std::string error;
        auto record = PublishRecord::open(state.path().string(), error);
        RecordedFiles files;
        EXPECT_TRUE(record && record->files({server.address(), server.user(), "www"}, files))
            << error;
        return files;
    }
};

// Every scenario over either engine of plain FTP.
class IntegrityTest : public IntegrityFixture, public testing::WithParamInterface<FtpEngine> {
protected:
    void SetUp() override { engine = GetParam(); }
};

int lines(const std::string& text, const std::string& needle) {
    return occurrences(text, needle);
}

// Eight entries that all go to www/index.htm: whatever the number of connections, they go
// one after the other in list order, so the server keeps the last one and the record holds
// its content. The race this guards against showed in some runs only: twenty of each.
TEST_P(IntegrityTest, EntriesOfOneRemotePathEndAsTheLastOneEveryTime) {
    LimitedFtpServer server({});
    for (int i = 1; i <= 8; ++i) {
        add("d" + std::to_string(i) + "/index.htm", randomBytes(20'000 + 1000 * i, i));
    }
    const std::string last = readBytes(site / "d8/index.htm");
    std::string oneConnection;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int connections = round == 0 ? 1 : 8;
        const Run run = publish(server, settings(false, false, connections));
        EXPECT_EQ(run.result.transferred, 8);
        EXPECT_TRUE(readBytes(server.root() / "www/index.htm") == last);
        EXPECT_EQ(recorded(server).at("www/index.htm").hash, hashOfBytes(last));
        EXPECT_EQ(run.notices,
                  std::vector<std::string>{"Several entries go to www/index.htm: the last entry "
                                           "in the list is the one that stays there."});
        // Where the server answers out of order (pyftpdlib, to the pipelined engine), the
        // file after which that is said depends on the server's timing, not on the order.
        std::string transcript = run.transcript;
        if (const auto at = transcript.find("The server answered out of order");
            at != std::string::npos) {
            transcript.erase(at, transcript.find("\r\n", at) + 2 - at);
        }
        if (round == 0) {
            oneConnection = transcript;
        } else {
            EXPECT_EQ(transcript, oneConnection);
        }
    }
}

// A host that allows two logins per address: the run's own login comes first, the extra
// ones it refuses are given up, and every file arrives.
TEST_P(IntegrityTest, ALoginLimitPerAddressLeavesTheRunItsOwnLogin) {
    LimitedFtpServer server({.maxPerAddress = 2});
    for (int i = 0; i < 24; ++i) {
        add("f" + std::to_string(i) + ".htm", randomBytes(3000, i));
    }
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const Run run = publish(server, settings(false, false, 4));
        EXPECT_EQ(run.result.outcome, PublishResult::Outcome::Connected);
        EXPECT_EQ(run.result.transferred, 24);
        EXPECT_EQ(run.result.failed, 0);
    }
    for (int i = 0; i < 24; ++i) {
        EXPECT_TRUE(readBytes(server.root() / "www" / ("f" + std::to_string(i) + ".htm")) ==
                    readBytes(site / ("f" + std::to_string(i) + ".htm")));
    }
}

// A wrong password is tried once, whatever the number of connections: the others log in
// only once the run's own login is done (this server, as many, waits before it refuses).
TEST_P(IntegrityTest, AWrongPasswordIsTriedOnce) {
    LimitedFtpServer server({});
    add("a.htm", "a");
    SessionState s;
    ScriptedServices ui{s};
    ui.form.serverName = server.address();
    ui.form.userName = server.user();
    ui.form.password = "wrong";
    ui.form.publishDirectory = "www";
    s.publishList = list;
    PublishRun run(s, ui, internet, kClock);
    run.useSite({config.path().string(), state.path().string()}, settings(false, false, 8));
    EXPECT_THROW(run.run(), CInternetException);
    // The server logs a moment late: once every session it saw has closed, it has said all.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           (occurrences(server.log(), "failed login") == 0 ||
            occurrences(server.log(), "FTP session closed") <
                occurrences(server.log(), "FTP session opened"))) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(occurrences(server.log(), "failed login"), 1) << server.log();
}

// A name as long as a folder entry may be still goes under a temporary name: a short one
// of the same pattern.
TEST_P(IntegrityTest, ALongNameGoesUnderATemporaryNameToo) {
    LimitedFtpServer server({});
    const std::string name = std::string(250, 'n') + ".htm";
    add(name, "long");
    const Run run = publish(server, settings(false, false, 1, true));
    EXPECT_EQ(run.result.transferred, 1) << run.transcript;
    EXPECT_EQ(readBytes(server.root() / "www" / name), "long");
    EXPECT_EQ(std::distance(fs::directory_iterator(server.root() / "www"), {}), 1);
}

// A temporary file that a killed run left is removed by the next run to that destination;
// one that looks the same but is not in the record is somebody else's and stays.
TEST_P(IntegrityTest, TheNextRunRemovesTheTemporaryFilesOfAKilledOneAndNoOthers) {
    LimitedFtpServer server({});
    add("a.htm", "a");
    publish(server, settings(false, false, 1, true));
    const Destination destination{server.address(), server.user(), "www"};
    {
        std::string error;
        auto record = PublishRecord::open(state.path().string(), error);
        ASSERT_TRUE(record) << error;
        ASSERT_TRUE(record->recordTemporary(destination, "www/.b.htm.quarvel-0badf00d.tmp"));
        ASSERT_TRUE(record->recordTemporary(destination, "www/.c.htm.quarvel-00000000.tmp"));
    }
    writeBytes(server.root() / "www/.b.htm.quarvel-0badf00d.tmp", "half of b");
    writeBytes(server.root() / "www/.d.htm.quarvel-12345678.tmp", "not ours");

    EXPECT_EQ(publish(server, settings(false, true, 1, true)).result.unchanged, 1);
    EXPECT_FALSE(fs::exists(server.root() / "www/.b.htm.quarvel-0badf00d.tmp"));
    EXPECT_TRUE(fs::exists(server.root() / "www/.d.htm.quarvel-12345678.tmp"));
    std::string error;
    auto record = PublishRecord::open(state.path().string(), error);
    std::vector<std::string> left{"something"};
    ASSERT_TRUE(record->temporaries(destination, left));
    EXPECT_TRUE(left.empty());
}

// Changed files only reads the server's listing: a file deleted there, or replaced by one
// of another size, is sent again although the record calls it unchanged.
TEST_P(IntegrityTest, ChangedOnlySendsAgainWhatTheServerLost) {
    LimitedFtpServer server({});
    add("keep.htm", "keep");
    add("sub/gone.htm", "gone");
    add("sub/other.htm", "other");
    ASSERT_EQ(publish(server, inSite(true, 2)).result.transferred, 3);
    fs::remove(server.root() / "www/sub/gone.htm");
    writeBytes(server.root() / "www/sub/other.htm", "replaced by a longer file");

    // Believing the record alone, as asked, nothing is sent.
    SiteOverrides trusting = inSite(true, 2);
    trusting.checkServer = false;
    EXPECT_EQ(publish(server, trusting).result.unchanged, 3);

    const Run run = publish(server, inSite(true, 2));
    EXPECT_EQ(run.result.transferred, 2) << run.transcript;
    EXPECT_EQ(run.result.unchanged, 1);
    EXPECT_EQ(readBytes(server.root() / "www/sub/gone.htm"), "gone");
    EXPECT_EQ(readBytes(server.root() / "www/sub/other.htm"), "other");

    // A whole folder gone: made again, and its files sent.
    fs::remove_all(server.root() / "www/sub");
    EXPECT_EQ(publish(server, inSite(true, 2)).result.transferred, 2);
    EXPECT_EQ(readBytes(server.root() / "www/sub/gone.htm"), "gone");
}

// A folder removed on the server while the record says it exists: the first refused store
// makes it again, once, while the other connections wait for it, and every file arrives.
TEST_P(IntegrityTest, AFolderRemovedBehindTheRecordIsMadeAgainOnceForEveryConnection) {
    LimitedFtpServer server({});
    add("index.htm", "home");
    for (int i = 0; i < 16; ++i) {
        add("deep/er/p" + std::to_string(i) + ".htm", randomBytes(5000, i));
    }
    ASSERT_EQ(publish(server, inSite(false, 8)).result.transferred, 17);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(server.root() / "www/deep");
        const Run run = publish(server, inSite(false, 8));
        EXPECT_EQ(run.result.transferred, 17) << run.transcript;
        EXPECT_EQ(lines(run.transcript, "Unable to transfer"), 0);
        for (int i = 0; i < 16; ++i) {
            EXPECT_TRUE(
                readBytes(server.root() / "www/deep/er" / ("p" + std::to_string(i) + ".htm")) ==
                readBytes(site / "deep/er" / ("p" + std::to_string(i) + ".htm")));
        }
    }
}

// Pages removed from the site go from the server once every upload went well, with the
// folder that held only them; another person's file stays. A dry run first tells it and
// changes nothing.
TEST_P(IntegrityTest, RemovedPagesGoFromTheServerAndNothingElseDoes) {
    LimitedFtpServer server({});
    add("index.htm", "home");
    add("old/x.htm", "x");
    add("old/y.htm", "y");
    ASSERT_EQ(publish(server, inSite(true, 4)).result.transferred, 3);
    writeBytes(server.root() / "www/theirs.htm", "not ours");
    writeBytes(server.root() / "www/old/theirs.htm", "not ours either");
    PathList kept;
    kept.add((site / "index.htm").string());
    list = kept;
    fs::remove_all(site / "old");
    SiteOverrides removing = inSite(true, 4);
    removing.deleteRemoved = true;

    PublishOptions dry;
    dry.dryRun = true;
    const Run preview = publish(server, removing, dry);
    EXPECT_EQ(summaryOf(preview.result), "0 to send, 1 unchanged, 2 to remove");
    EXPECT_EQ(preview.preview,
              (std::vector<std::string>{"www/index.htm 1", "www/old/x.htm 2", "www/old/y.htm 2"}));
    EXPECT_TRUE(fs::exists(server.root() / "www/old/x.htm"));

    const Run run = publish(server, removing);
    EXPECT_EQ(run.result.removed, 2) << run.transcript;
    EXPECT_NE(run.transcript.find("File: www/old/x.htm removed.\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(server.root() / "www/old/x.htm"));
    EXPECT_FALSE(fs::exists(server.root() / "www/old/y.htm"));
    EXPECT_TRUE(fs::exists(server.root() / "www/old/theirs.htm"));  // so the folder stays
    EXPECT_TRUE(fs::exists(server.root() / "www/theirs.htm"));
    EXPECT_EQ(recorded(server).size(), 1u);

    fs::remove(server.root() / "www/old/theirs.htm");
    add("new/z.htm", "z");
    fs::remove_all(site / "new");  // its upload fails: nothing may be removed
    EXPECT_EQ(publish(server, removing).result.failed, 1);
    EXPECT_TRUE(fs::exists(server.root() / "www/old"));
}

// A run killed while it overwrites a file, then the file put back as it was when it was
// last sent: the record no longer vouches for the server's copy, so the next changed-only
// run sends it, and the server ends with the file's content byte for byte.
class KilledUploadTest : public IntegrityFixture,
                         public testing::WithParamInterface<std::tuple<int, FtpEngine>> {};

TEST_P(KilledUploadTest, AFileCutOffIsSentAgainWhenItGoesBackToItsRecordedContent) {
    LimitedFtpServer server({.readLimit = 256 * 1024});
    TempDir home;
    const std::string file = add("a.bin", randomBytes(64 * 1024, 1));
    const std::string v1 = readBytes(file);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    std::string text;
    for (const std::string& line :
         {server.address(), server.user(), server.password(), std::string("/local"),
          std::string("www"), std::string(), std::string("FALSE"), std::string("WEB_FILE_HEADER"),
          std::string("PUBLISH_LIST_HEADER"), file}) {
        text += line + "\r\n";
    }
    const std::string session = local.file("site.wu");
    writeBytes(session, text);
    const std::vector<std::string> environment{"XDG_CONFIG_HOME=" + home.file("config"),
                                               "XDG_STATE_HOME=" + home.file("state")};
    const auto publishing = [&] {
        return std::vector<std::string>{"--publish",      session,
                                        "--changed-only", "--quiet",
                                        "--ftp-engine",   flagOf(std::get<FtpEngine>(GetParam()))};
    };
    {
        RunningQuarvel first(publishing(), environment, home.file("out1"), home.file("err1"));
        ASSERT_EQ(first.wait(30s), 0) << readBytes(home.file("err1"));
    }
    ASSERT_TRUE(readBytes(server.root() / "www/a.bin") == v1);

    writeBytes(file, randomBytes(4 * 1024 * 1024, 2));  // v2: sixteen seconds at that rate
    {
        RunningQuarvel killed(publishing(), environment, home.file("out2"), home.file("err2"));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Killed once the server's copy is no longer v1: part of v2 is there.
        while (readBytes(server.root() / "www/a.bin") == v1 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        killed.signal(std::get<int>(GetParam()));
        killed.wait(20s);
    }
    ASSERT_FALSE(readBytes(server.root() / "www/a.bin") == v1);

    writeBytes(file, v1);  // back as it was, to the nanosecond
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    RunningQuarvel again(publishing(), environment, home.file("out3"), home.file("err3"));
    EXPECT_EQ(again.wait(30s), 0) << readBytes(home.file("err3"));
    EXPECT_TRUE(readBytes(server.root() / "www/a.bin") == v1);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledUploadTest,
                         testing::Combine(testing::Values(SIGKILL, SIGINT), bothFtpEngines()),
                         [](const auto& info) {
                             return std::string(std::get<int>(info.param) == SIGKILL ? "SIGKILL"
                                                                                     : "SIGINT") +
                                    nameOf(std::get<FtpEngine>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Engines, IntegrityTest, bothFtpEngines(), EngineName());

}  // namespace
