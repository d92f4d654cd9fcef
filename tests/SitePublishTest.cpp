// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing a site to the real servers: the tree on the server's disk, what the server's
// own log shows was stored on a second run, a folder that cannot be made, a run stopped
// half-way, and two runs of one destination at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/CInternetSession.h"
#include "publish/PublishRecord.h"
#include "publish/PublishRun.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A clock that stands still, so the time a run is given does not depend on when the test is run.
const Clock kClock = [] { return std::int64_t{1234567890}; };
using Tree = std::map<std::string, std::string>;  // relative path, bytes

// Every regular file under `root`, by its path relative to it.
Tree treeOf(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are left out, so two trees that differ in an empty folder compare as equal. The
        // map sorts by path, which makes the order of the directory walk irrelevant.
        if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), root).string()] = readBytes(entry.path());
        }
    }
    return tree;
}

// pyftpdlib logs a command a moment after it answers it: waits (within a bound) until the
// log shows that `sessions` sessions have ended, and returns it.
std::string settledLog(const FtpTestServer& server, int sessions) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Sessions are counted from the start of the log, so after a second run the caller has to ask
    // for 2, not 1. When the time is up, the log is returned as it is and the caller's own check
    // fails, instead of the test hanging.
    while (occurrences(server.log(), "FTP session closed") < sessions &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return server.log();
}

// The lines of a server log after `from` that hold `marker`, from the marker on.
std::vector<std::string> logged(const std::string& log, std::size_t from,
                                const std::string& marker) {
    std::vector<std::string> lines;
    for (std::size_t at = log.find(marker, from); at != std::string::npos;
         at = log.find(marker, at + 1)) {
        // With the marker "<- MKD ", the line "<- MKD www" yields "www". If the last line has no
        // line end yet, find gives npos, the length becomes huge, and substr stops at the end of
        // the log.
        lines.push_back(log.substr(at + marker.size(), log.find('\n', at) - at - marker.size()));
    }
    return lines;
}

// One publishing session of its own: the form, the services, the run.
struct Publisher {
    // Has to stay above ui, which is constructed from it: members are initialized in the order
    // they are declared.
    SessionState s;
    ScriptedServices ui{s};

    Publisher(const std::string& server, const std::string& user, const std::string& password,
              const PathList& list) {
        ui.form.serverName = server;
        ui.form.userName = user;
        ui.form.password = password;
        ui.form.publishDirectory = "www";
        // The publisher keeps a list of its own. Entries added to the fixture's list afterwards
        // have to be added here too if this publisher is to send them.
        s.publishList = list;
    }
};

class SitePublishTest : public testing::Test {
protected:
    TempDir local, config, state;
    fs::path site = local.path() / "site";
    PathList list;
    FtpEngine engine = FtpEngine::Libcurl;  // what plain FTP goes over

    // The names bring in spaces, non-ASCII letters, CRLF text and binary data. With www the tree
    // needs eight remote folders: img, img/icons, my docs, deep, and a, b and c below it.
    void SetUp() override {
        add("index.htm", "<p>home</p>\r\n");
        add("img/logo.png", randomBytes(70'000, 1));
        add("img/icons/ä ö.svg", "<svg/>");
        add("my docs/read me.txt", "spaces\n");
        add("deep/a/b/c/data.bin", randomBytes(300'000, 2));
    }

    std::string add(const std::string& relative, const std::string& bytes) {
        const fs::path path = site / relative;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        list.add(path.string());
        return path.string();
    }

    PublishResult publish(FtpConnector& internet, Publisher& p, bool changedOnly,
                          const std::function<void(PublishRun&)>& before = {},
                          int connections = 1) {
        PublishRun run(p.s, p.ui, internet, kClock, {connections});
        SiteOverrides overrides{site.string(), changedOnly};
        overrides.pipelinedFtp = engine == FtpEngine::Pipelined;
        run.useSite({config.path().string(), state.path().string()}, overrides);
        if (before) {
            before(run);
        }
        return run.run();
    }
};

// The scenarios of plain FTP over either engine.
class PlainSitePublishTest : public SitePublishTest, public testing::WithParamInterface<FtpEngine> {
protected:
    void SetUp() override {
        SitePublishTest::SetUp();
        engine = GetParam();
    }
};

TEST_P(PlainSitePublishTest, TheTreeArrivesWholeAndTheSecondRunSendsOnlyWhatChanged) {
    FtpTestServer server;
    CInternetSession internet;
    Publisher p(server.address(), server.user(), server.password(), list);
    const PublishResult first = publish(internet, p, true);
    EXPECT_EQ(first.transferred, 5);
    EXPECT_EQ(treeOf(server.root() / "www"), treeOf(site));
    EXPECT_EQ(logged(settledLog(server, 1), 0, "<- MKD ").size(), 8u);  // www, img, ...

    writeBytes(site / "index.htm", "<p>new home</p>\r\n");
    fs::last_write_time(site / "img" / "logo.png", fs::file_time_type::clock::now());
    p.s.publishList.add(add("img/new.gif", "GIF89a"));
    const std::size_t before = settledLog(server, 1).size();
    const PublishResult second = publish(internet, p, true);
    const std::string log = settledLog(server, 2);

    std::vector<std::string> stored = logged(log, before, "<- STOR ");
    if (engine == FtpEngine::Pipelined) {
        // pyftpdlib answers a command sent during a transfer first: that file goes again.
        stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"www/img/new.gif", "www/index.htm"}));
    EXPECT_TRUE(logged(log, before, "<- MKD ").empty());
    EXPECT_EQ(second.transferred, 2);
    EXPECT_EQ(second.unchanged, 4);
    EXPECT_NE(p.s.transcript.find("File: www/img/logo.png unchanged.\r\n"), std::string::npos);
    EXPECT_EQ(treeOf(server.root() / "www"), treeOf(site));
}

// Several connections need the same new folders at once: each is made once, the files
// under it wait for it, and the record takes every file.
TEST_P(PlainSitePublishTest, OverSeveralConnectionsEachFolderIsMadeOnce) {
    for (int i = 0; i < 60; ++i) {
        add("shop/" + std::to_string(i % 6) + "/item" + std::to_string(i) + ".htm",
            randomBytes(3000, static_cast<unsigned>(i)));
    }
    add("shop/big.bin", randomBytes(3 << 20, 77));  // hashed while it is sent
    FtpTestServer server;
    CInternetSession internet;
    Publisher p(server.address(), server.user(), server.password(), list);
    const PublishResult result = publish(internet, p, true, {}, 4);
    EXPECT_EQ(result.transferred, list.count());
    EXPECT_EQ(treeOf(server.root() / "www"), treeOf(site));
    std::vector<std::string> made = logged(settledLog(server, 4), 0, "<- MKD ");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end()) << "a folder made twice";
    EXPECT_EQ(made.size(), 15u);  // www, deep/a/b/c and its parents, img, img/icons, my docs,
                                  // shop and its six

    const PublishResult again = publish(internet, p, true, {}, 4);
    EXPECT_EQ(again.unchanged, list.count());
    EXPECT_EQ(again.transferred, 0);
}

TEST_F(SitePublishTest, AFolderThatCannotBeMadeFailsItsFilesWithTheReason) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    // Both folders exist before the run. The publish directory is open for writing and deep is
    // not, so making folders fails one level further down, at www/deep/a, and that is the folder
    // the reason has to name.
    fs::create_directories(server.root() / "www" / "deep");
    fs::permissions(server.root() / "www", fs::perms::all);
    // Exists, and cannot be written in, also by its owner (vsftpd may run as the test's user).
    fs::permissions(server.root() / "www" / "deep",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    CInternetSession internet("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                              {config.path().string(), "", ""});
    // The server shows a self-signed certificate, so the question about it is answered with yes to
    // let the connection go on.
    internet.setTrustQuestion([](const TrustQuestion&) { return true; });

    class Failures : public PublishObserver {
    public:
        std::vector<std::string> reasons;
        void uploadFailed(const PublishJob& job, const UploadResult& r) override {
            reasons.push_back(job.remotePath + ": " + r.reason());
        }
    } failures;
    Publisher p(server.address(), server.user(), server.password(), list);
    const PublishResult result =
        publish(internet, p, false, [&](PublishRun& run) { run.setObserver(&failures); });

    // The refused folder affects the single file below it. The four others are still sent, and the
    // run goes on to its end.
    EXPECT_EQ(result.transferred, 4);
    EXPECT_EQ(failures.reasons,
              std::vector<std::string>{"www/deep/a/b/c/data.bin: The folder www/deep/a could not "
                                       "be created. The server said: 550 Create directory "
                                       "operation failed."});
    // Only files are compared, so the empty deep folder on the server makes no difference.
    Tree expected = treeOf(site);
    expected.erase("deep/a/b/c/data.bin");
    EXPECT_EQ(treeOf(server.root() / "www"), expected);
}

TEST_F(SitePublishTest, OverSftpTheTreeArrivesWhole) {
    SftpTestServer server;
    // The server's host key has to be in this file before the session connects, because no trust
    // question is set here that could accept an unknown key.
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession internet("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                              {config.path().string(), "", config.file("known_hosts")});
    Publisher p(server.address(), server.user(), server.password(), list);
    EXPECT_EQ(publish(internet, p, true).transferred, 5);
    EXPECT_EQ(treeOf(server.root() / "www"), treeOf(site));
    // The same state folder is used again, so this shows that files sent over SFTP are recorded as
    // well.
    EXPECT_EQ(publish(internet, p, true).unchanged, 5);
}

// Many small files go at once on one SFTP connection, under temporary names too: every
// one arrives whole, in its folder, is reported in list order and recorded, and no
// temporary file stays behind.
TEST_F(SitePublishTest, OverSftpManyFilesAtOnceArriveWholeAndInOrder) {
    // Sizes run from 1000 to 3183 bytes, so two files mixed up on the way would show in the
    // comparison of the trees.
    for (int i = 0; i < 60; ++i) {
        add("many/" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".htm",
            randomBytes(1000 + 37 * static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    }
    SftpTestServer server;
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession internet("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                              {config.path().string(), "", config.file("known_hosts")});
    // Both rounds write to the same server and record. The second one replaces files that are
    // already there, and it still sends them all because changedOnly is false.
    for (const bool temporaryNames : {false, true}) {
        SCOPED_TRACE(temporaryNames);
        Publisher p(server.address(), server.user(), server.password(), list);
        // The run is built here and not by publish(), which has no parameter for temporary names.
        PublishRun run(p.s, p.ui, internet, kClock, {1});
        SiteOverrides overrides{site.string(), false};
        overrides.temporaryNames = temporaryNames;
        run.useSite({config.path().string(), state.path().string()}, overrides);
        const PublishResult result = run.run();
        EXPECT_EQ(result.transferred, list.count()) << p.s.transcript;
        EXPECT_EQ(treeOf(server.root() / "www"), treeOf(site));
        // The transcript names the files in list order.
        std::size_t at = 0;
        for (int i = 0; i < list.count(); ++i) {
            const std::string line = "File: www/" + fs::relative(list.at(i), site).string() +
                                     " successfully transfered.";
            // The search goes on from the last hit, so a line that stands too early in the
            // transcript is not found. After one miss the position is npos and the later searches
            // fail too.
            at = p.s.transcript.find(line, at);
            EXPECT_NE(at, std::string::npos) << line;
        }
    }
    // After a round with temporary names the record must hold the final ones, otherwise these
    // files would be sent again.
    Publisher again(server.address(), server.user(), server.password(), list);
    EXPECT_EQ(publish(internet, again, true).unchanged, list.count());
}

// Stops the run once the server has taken `count` files.
class StopAfter : public TranscriptSink {
public:
    // The count must be at least 1, as it is lowered before it is compared with zero.
    StopAfter(PublishRun& run, int count) : m_run(run), m_left(count) {}
    void replaced(std::string_view) override {}
    void appended(std::string_view piece) override {
        // The counter goes down only for a piece that reports a success, as the second condition
        // is not evaluated otherwise. Zero is passed once, so the stop is asked for once.
        if (piece.find("successfully") != std::string_view::npos && --m_left == 0) {
            m_run.stop();
        }
    }

private:
    PublishRun& m_run;
    int m_left;
};

TEST_P(PlainSitePublishTest, ARunStoppedHalfWayIsFinishedByTheNext) {
    FtpTestServer server;
    CInternetSession internet;
    Publisher p(server.address(), server.user(), server.password(), list);
    std::unique_ptr<StopAfter> stopper;
    const PublishResult stopped = publish(internet, p, true, [&](PublishRun& run) {
        stopper = std::make_unique<StopAfter>(run, 2);
        run.addSink(*stopper);
    });
    // The connection may have begun later files before the stop came: each is reported with
    // what became of it, and only the rest is untried.
    EXPECT_EQ(stopped.notTried + stopped.transferred + stopped.failed, 5);
    EXPECT_GE(stopped.transferred, 2);

    const std::size_t before = settledLog(server, 1).size();
    const PublishResult again = publish(internet, p, true);
    EXPECT_EQ(again.unchanged, stopped.transferred);
    const std::vector<std::string> rest{"www/img/logo.png", "www/index.htm",
                                        "www/my docs/read me.txt"};
    // The uploads the server completed: a transfer it dropped (pyftpdlib drops one that a
    // command arrives during, which makes the pipelined engine send that file again) is no
    // file sent.
    std::vector<std::string> sent;
    for (const std::string& line :
         logged(settledLog(server, 2), before, "STOR " + server.root().string() + "/")) {
        if (const auto end = line.find(" completed=1 "); end != std::string::npos) {
            sent.push_back(line.substr(0, end));
        }
    }
    EXPECT_EQ(sent, std::vector<std::string>(rest.end() - (5 - stopped.transferred), rest.end()));
    EXPECT_EQ(treeOf(server.root() / "www"), treeOf(site));
}

TEST_P(PlainSitePublishTest, TwoRunsOfOneDestinationAtOnceKeepTheRecordWhole) {
    for (int i = 0; i < 150; ++i) {
        add("many/" + std::to_string(i % 5) + "/page" + std::to_string(i) + ".htm",
            randomBytes(2000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    }
    FtpTestServer server;
    CInternetSession one, two;
    Publisher first(server.address(), server.user(), server.password(), list);
    Publisher second(server.address(), server.user(), server.password(), list);
    PublishResult a, b;
    std::thread other([&] { b = publish(two, second, false); });
    a = publish(one, first, false);
    other.join();

    EXPECT_EQ(a.transferred, list.count());
    EXPECT_EQ(b.transferred, list.count());
    EXPECT_TRUE(first.ui.messages().empty());
    EXPECT_TRUE(second.ui.messages().empty());
    EXPECT_EQ(treeOf(server.root() / "www"), treeOf(site));

    std::string error;
    auto record = PublishRecord::open(state.path().string(), error);
    ASSERT_TRUE(record) << error;
    RecordedFiles files;
    ASSERT_TRUE(record->files(destinationOf(first.s), files));
    ASSERT_EQ(files.size(), static_cast<std::size_t>(list.count()));
    for (int i = 0; i < list.count(); ++i) {
        const std::string& path = list.at(i);
        const auto& file = files.at("www/" + fs::relative(path, site).string());
        EXPECT_EQ(file.hash, hashOfFile(path, *stampOf(path))) << path;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(record->path().c_str(), &db), SQLITE_OK);
    std::string check;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** v, char**) {
            *static_cast<std::string*>(out) += v[0];
            return 0;
        },
        &check, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(check, "ok");
}

// A plain FTP login goes on beside the reading of the record: one the server refuses, on
// one connection or several, leaves the record as it was, with nothing forgotten and no
// stranger's file made ours.
TEST_P(PlainSitePublishTest, ARefusedLoginLeavesTheRecordAsItWas) {
    FtpTestServer server;
    CInternetSession internet;
    Publisher p(server.address(), server.user(), server.password(), list);
    ASSERT_EQ(publish(internet, p, true).transferred, 5);
    const auto recorded = [&] {
        std::string error;
        auto record = PublishRecord::open(state.path().string(), error);
        RecordedFiles files;
        OwnedFiles owned;
        EXPECT_TRUE(record && record->files(destinationOf(p.s), files) &&
                    record->owned(destinationOf(p.s), owned))
            << error;
        std::map<std::string, std::pair<std::uint64_t, ContentHash>> contents;
        for (const auto& [remote, file] : files) {
            contents.emplace(remote, std::make_pair(file.stamp.size, file.hash));
        }
        return std::make_pair(contents,
                              std::map<std::string, OwnedFile>(owned.begin(), owned.end()));
    };
    const auto before = recorded();
    writeBytes(site / "index.htm", "<p>changed</p>\r\n");
    p.s.publishList.add(add("theirs.htm", "ours"));
    writeBytes(server.root() / "www" / "theirs.htm", "a stranger's file");

    for (const int connections : {1, 3}) {
        SCOPED_TRACE(connections);
        p.ui.form.password = "wrong";
        EXPECT_THROW(publish(internet, p, true, {}, connections), CInternetException);
        EXPECT_EQ(recorded(), before);
        EXPECT_EQ(readBytes(server.root() / "www" / "theirs.htm"), "a stranger's file");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, PlainSitePublishTest, bothFtpEngines(), EngineName());

}  // namespace
