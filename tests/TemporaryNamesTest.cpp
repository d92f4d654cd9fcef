// SPDX-License-Identifier: GPL-3.0-or-later
// Uploads under a temporary name, renamed over the target when complete, against real
// servers and one that refuses the rename.
#include <gtest/gtest.h>

#include <filesystem>

#include "publish/PublishRun.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Publishes local files to FTP test servers with temporary names switched on, then checks what the
// server's folder holds after success, a stop halfway and a refused rename. A test fills in the
// account and the publish list, and publish() builds a run over that shared session state with a
// fixed clock and waits for its result. The watcher is attached to each run, gathers failure
// reasons and can stop the run from inside a progress call.
const Clock kClock = [] { return std::int64_t{1234567890}; };

// Every reason a run gave, by remote path; it can also stop the run once bytes flow.
class Watcher : public PublishObserver {
public:
    std::vector<std::string> reasons;
    // Not owned, and must be null or point to a run that is still alive, since progress() calls
    // through it.
    PublishRun* stopOnceSending = nullptr;
    // Waiting for fileBytes above zero puts the stop in the middle of a transfer rather than
    // before it. The condition stays true on later calls, so stop() may be called repeatedly.
    void progress(const PublishProgress& p) override {
        if (stopOnceSending != nullptr && p.fileBytes > 0) {
            stopOnceSending->stop();
        }
    }
    void uploadFailed(const PublishJob& job, const UploadResult& result) override {
        reasons.push_back(job.remotePath + ": " + result.reason());
    }
};

// Over either engine of plain FTP.
class TemporaryNamesTest : public testing::TestWithParam<FtpEngine> {
protected:
    TempDir local, config, state;
    SessionState s;
    ScriptedServices ui{s};
    Watcher watcher;

    void account(const std::string& server, const std::string& user, const std::string& password) {
        ui.form.serverName = server;
        ui.form.userName = user;
        ui.form.password = password;
        ui.form.publishDirectory = "www";
    }

    PublishResult publish(FtpConnector& connector, int connections,
                          const std::function<void(PublishRun&)>& before = {}) {
        PublishRun run(s, ui, connector, kClock);
        run.setObserver(&watcher);
        SiteOverrides overrides;
        overrides.connections = connections;
        overrides.temporaryNames = true;
        overrides.pipelinedFtp = GetParam() == FtpEngine::Pipelined;
        run.useSite({config.path().string(), state.path().string()}, overrides);
        if (before) {
            before(run);
        }
        return run.run();
    }
};

// Directory iteration has no defined order, hence the sort. Names starting with a dot are
// included, so a forgotten temporary file would show up in the comparison.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(TemporaryNamesTest, FilesReplaceTheOldOnesAndNoTemporaryNameIsLeft) {
    FtpTestServer server;
    fs::create_directory(server.root() / "www");
    writeBytes(server.root() / "www/b.htm", "old b");
    account(server.address(), server.user(), server.password());
    std::vector<std::string> expected;
    for (const char* name : {"a.htm", "b.htm", "c.htm", "d.htm", "e.htm", "f.htm"}) {
        writeBytes(local.path() / name, std::string("new ") + name);
        s.publishList.add(local.file(name));
        expected.push_back(name);
    }
    for (const int connections : {1, 3}) {
        SCOPED_TRACE(connections);
        const PublishResult result = publish(*std::make_unique<CInternetSession>(), connections);
        EXPECT_EQ(result.transferred, 6);
        EXPECT_EQ(namesIn(server.root() / "www"), expected);
        for (const auto& name : expected) {
            EXPECT_EQ(readBytes(server.root() / "www" / name), "new " + name);
        }
    }
    EXPECT_NE(server.log().find("RNTO www/b.htm"), std::string::npos);
}

TEST_P(TemporaryNamesTest, AnUploadCutOffLeavesTheOldFileWhole) {
    FtpTestServer server;
    fs::create_directory(server.root() / "www");
    writeBytes(server.root() / "www/big.bin", "the old file");
    account(server.address(), server.user(), server.password());
    writeBytes(local.path() / "big.bin", randomBytes(256u << 20, 5));
    s.publishList.add(local.file("big.bin"));
    CInternetSession internet;
    const PublishResult result =
        publish(internet, 1, [&](PublishRun& run) { watcher.stopOnceSending = &run; });
    ASSERT_TRUE(result.stopped);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(readBytes(server.root() / "www/big.bin"), "the old file");
}

TEST_P(TemporaryNamesTest, ARefusedRenameFailsThatFileWithTheServersReason) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::WellBehaved);  // knows no RNFR
    account(server.address(), "u", "p");
    writeBytes(local.path() / "a.htm", "a");
    s.publishList.add(local.file("a.htm"));
    CInternetSession internet;
    const PublishResult result = publish(internet, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_NE(s.transcript.find("Unable to transfer file: www/a.htm\r\n"), std::string::npos);
    ASSERT_EQ(watcher.reasons.size(), 1u);
    EXPECT_EQ(watcher.reasons[0],
              "www/a.htm: The file was sent but could not be put in place of the old one. The "
              "server said: 502 not implemented");
    EXPECT_TRUE(server.waitFor("<- DELE www/.a.htm.quarvel-"));  // and its remains are removed
}

INSTANTIATE_TEST_SUITE_P(Engines, TemporaryNamesTest, bothFtpEngines(), EngineName());

}  // namespace
