// SPDX-License-Identifier: GPL-3.0-or-later
// The batch mode with the destination's site settings and the flags that take their place
// for one run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/FtpTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class BatchSiteTest : public testing::Test {
protected:
    FtpTestServer server;
    TempDir home, local;
    fs::path site = local.path() / "site";
    std::string session = local.file("site.wu");

    void SetUp() override {
        for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"index.htm", "home"},
                                          {"img/logo.png", "logo"},
                                          {"a b/ü.txt", "text"}}) {
            fs::create_directories((site / name).parent_path());
            writeBytes(site / name, bytes);
        }
        std::string text;
        for (const std::string& line :
             {server.address(), server.user(), server.password(), std::string("/local"),
              std::string("www"), std::string(), std::string("FALSE"),
              std::string("WEB_FILE_HEADER"), std::string("PUBLISH_LIST_HEADER"),
              (site / "a b/ü.txt").string(), (site / "img/logo.png").string(),
              (site / "index.htm").string()}) {
            text += line + "\r\n";
        }
        writeBytes(session, text);
    }

    ProgramOutcome run(std::vector<std::string> flags) {
        flags.insert(flags.begin(), {"--publish", session});
        return runQuarvel(
            home, flags,
            {"XDG_CONFIG_HOME=" + home.file("config"), "XDG_STATE_HOME=" + home.file("state")});
    }
    // The server's log once it shows `sessions` ended sessions (it logs a moment late).
    std::string settledLog(int sessions) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (occurrences(server.log(), "FTP session closed") < sessions &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return server.log();
    }
    // Uploads the server logged after `from`, once `sessions` sessions ended.
    int stored(std::size_t from, int sessions) const {
        return occurrences(settledLog(sessions).substr(from), "<- STOR ");
    }
};

TEST_F(BatchSiteTest, TheDestinationsSettingsAreUsedAndTheFlagsTakeTheirPlace) {
    fs::create_directories(home.path() / "config" / "quarvel31");
    writeBytes(home.path() / "config" / "quarvel31" / "sites.toml",
               "[[site]]\nserver = \"" + server.address() + "\"\nuser = \"" + server.user() +
                   "\"\ndirectory = \"www\"\nkeep_folders = true\nsite_folder = \"" +
                   site.string() + "\"\nchanged_only = true\n");
    fs::permissions(home.path() / "config" / "quarvel31" / "sites.toml",
                    fs::perms::owner_read | fs::perms::owner_write);

    const ProgramOutcome first = run({});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("File: www/a b/ü.txt successfully transfered.\n"), std::string::npos);
    EXPECT_EQ(readBytes(server.root() / "www" / "img" / "logo.png"), "logo");

    std::size_t from = settledLog(1).size();
    const ProgramOutcome second = run({});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("File: www/img/logo.png unchanged.\n"), std::string::npos)
        << second.out;
    EXPECT_EQ(stored(from, 2), 0);

    from = settledLog(2).size();
    EXPECT_EQ(run({"--all"}).status, 0);
    EXPECT_EQ(stored(from, 3), 3);

    // Another site folder, for this run only: the files keep their paths below it.
    from = settledLog(3).size();
    const ProgramOutcome other = run({"--site-folder", (site / "img").string(), "--all"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("File: www/logo.png successfully transfered.\n"), std::string::npos);
    EXPECT_NE(other.out.find("File: www/ü.txt successfully transfered.\n"), std::string::npos);
}

TEST_F(BatchSiteTest, WithoutSettingsTheFlagsAloneKeepTheFoldersAndSkipWhatIsUnchanged) {
    const ProgramOutcome first = run({"--site-folder=" + site.string(), "--changed-only"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(readBytes(server.root() / "www" / "a b" / "ü.txt"), "text");
    writeBytes(site / "index.htm", "new home");
    const std::size_t from = settledLog(1).size();
    const ProgramOutcome second = run({"--site-folder", site.string(), "--changed-only"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(stored(from, 2), 1);
    EXPECT_EQ(readBytes(server.root() / "www" / "index.htm"), "new home");
}

TEST_F(BatchSiteTest, FlagsThatCannotGoTogetherAreRefused) {
    for (const auto& [flags, said] : {std::pair<std::vector<std::string>, std::string>{
                                          {"--changed-only", "--all"}, "cannot be used together"},
                                      {{"--site-folder"}, "--site-folder needs a folder"}}) {
        SCOPED_TRACE(said);
        const ProgramOutcome o = run(flags);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
        EXPECT_EQ(server.loginCount(), 0);
    }
}

}  // namespace
