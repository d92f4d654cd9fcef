// SPDX-License-Identifier: GPL-3.0-or-later
// The batch mode with the destination's site settings and the flags that take their place
// for one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "publish/PublishRecord.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/RunningQuarvel.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class BatchSiteTest : public testing::Test {
protected:
    FtpTestServer server;
    TempDir home, local;
    fs::path site = local.path() / "site";
    std::string session = local.file("site.wu");
    FtpEngine engine = FtpEngine::Libcurl;  // what plain FTP goes over

    void SetUp() override {
        // The three files cover the top level, a subfolder, and a name with a space and a
        // non-ASCII letter.
        for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"index.htm", "home"},
                                          {"img/logo.png", "logo"},
                                          {"a b/ü.txt", "text"}}) {
            // For index.htm the parent is the site folder itself, so this call creates that too.
            fs::create_directories((site / name).parent_path());
            writeBytes(site / name, bytes);
        }
        std::string text;
        // The order of the lines matters: the account comes first, the remote folder www is the
        // fifth line, and after PUBLISH_LIST_HEADER comes one full path per line. Tests that need
        // more entries append them at the end.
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
        if (engine == FtpEngine::Pipelined) {
            flags.insert(flags.end(), {"--ftp-engine", "pipelined"});
        }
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
    // Uploads the server logged after `from`, once `sessions` sessions ended. pyftpdlib
    // answers a command sent during a transfer first, which makes the pipelined engine
    // send that file again: an upload of the file just sent is not counted then.
    int stored(std::size_t from, int sessions) const {
        const std::string log = settledLog(sessions).substr(from);
        int count = 0;
        std::string last;
        for (auto at = log.find("<- STOR "); at != std::string::npos;
             at = log.find("<- STOR ", at + 1)) {
            const std::string name = log.substr(at, log.find('\n', at) - at);
            count += engine == FtpEngine::Pipelined && name == last ? 0 : 1;
            last = name;
        }
        return count;
    }
};

// The scenarios of plain FTP over either engine.
class PlainBatchSiteTest : public BatchSiteTest, public testing::WithParamInterface<FtpEngine> {
protected:
    void SetUp() override {
        BatchSiteTest::SetUp();
        engine = GetParam();
    }
};

TEST_P(PlainBatchSiteTest, TheDestinationsSettingsAreUsedAndTheFlagsTakeTheirPlace) {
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

TEST_P(PlainBatchSiteTest, WithoutSettingsTheFlagsAloneKeepTheFoldersAndSkipWhatIsUnchanged) {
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

// Settings that exist but cannot be believed must not flatten the site: nothing is sent,
// status 2, and the reason is given. A link to a file of the user's own is followed, and a
// site folder given through a link still keeps the folders; entries outside it are named.
TEST_F(BatchSiteTest, SettingsThatCannotBeUsedPublishNothingAndLinksAreFollowed) {
    writeBytes(site / "img" / "index.htm", "inner home");
    std::string text = readBytes(session);
    writeBytes(session, text + (site / "img/index.htm").string() + "\r\n" +
                            local.file("elsewhere.htm") + "\r\n");
    writeBytes(local.path() / "elsewhere.htm", "elsewhere");
    const fs::path folder = home.path() / "config" / "quarvel31";
    const fs::path file = folder / "sites.toml";
    const fs::path dotfiles = home.path() / "dotfiles";
    fs::create_directories(folder);
    fs::create_directories(dotfiles);
    fs::create_directory_symlink(site, local.path() / "site-link");
    const std::string settings = "[[site]]\nserver = \"" + server.address() + "\"\nuser = \"" +
                                 server.user() + "\"\ndirectory = \"www\"\nkeep_folders = true\n" +
                                 "site_folder = \"" + local.file("site-link") + "\"\n";
    const auto place = [&](const fs::path& at, const std::string& bytes, fs::perms mode) {
        fs::remove(file);
        writeBytes(at, bytes);
        fs::permissions(at, mode);
        if (at != file) {
            fs::create_symlink(at, file);
        }
    };
    const auto own = fs::perms::owner_read | fs::perms::owner_write;
    struct Row {
        const char* name;
        std::function<void()> setUp;
        std::string said;
    };
    const Row unusable[] = {
        {"group-writable", [&] { place(file, settings, own | fs::perms::group_write); },
         "other users may change it"},
        {"a link to a file others may write",
         [&] { place(dotfiles / "sites.toml", settings, own | fs::perms::others_write); },
         "other users may change it"},
        {"damaged", [&] { place(file, "[[site]\n", own); }, "line 1"},
        {"a value out of range", [&] { place(file, settings + "connections = 9\n", own); },
         "connections (line 7)"},
        {"a misspelt key", [&] { place(file, settings + "keep_folder = true\n", own); },
         "\"keep_folder\" (line 7) is not a setting; did you mean \"keep_folders\"?"},
    };
    for (const Row& row : unusable) {
        SCOPED_TRACE(row.name);
        row.setUp();
        const ProgramOutcome o = run({});
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find(row.said), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("Nothing was published"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");  // not even an attempt to connect
        EXPECT_FALSE(fs::exists(server.root() / "www" / "index.htm"));
    }

    // A link to the user's own file, and a site folder given through a link; the table's
    // directory written another way still names the session's.
    std::string otherSpelling = settings;
    otherSpelling.replace(otherSpelling.find("\"www\""), 5, "\"www//\"");
    place(dotfiles / "sites.toml", otherSpelling, own);
    const ProgramOutcome o = run({});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readBytes(server.root() / "www" / "index.htm"), "home");
    EXPECT_EQ(readBytes(server.root() / "www" / "img" / "index.htm"), "inner home");
    EXPECT_EQ(readBytes(server.root() / "www" / "elsewhere.htm"), "elsewhere");
    EXPECT_NE(o.err.find("quarvel31: 1 file is outside the site folder " + site.string() +
                         " and goes under its bare name: " + local.file("elsewhere.htm")),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(fs::is_symlink(file));
}

// What the patterns match is never sent: the defaults, the destination's own, and those of
// the command line, below the site folder.
TEST_F(BatchSiteTest, ExcludedFilesAreNeverSent) {
    std::string text = readBytes(session);
    // Six of the seven match a pattern. "/private/" starts with a slash and so applies only at the
    // top of the site: private/key.txt is left out, sub/private/page.htm is sent. The .git folder
    // and the name ending in ~ fall to the defaults.
    for (const char* name : {".git/config", "drafts/new.htm", "art/logo.psd", "private/key.txt",
                             "sub/private/page.htm", "index.htm~", "js/app.js.map"}) {
        fs::create_directories((site / name).parent_path());
        writeBytes(site / name, name);
        text += (site / name).string() + "\r\n";
    }
    writeBytes(session, text);
    fs::create_directories(home.path() / "config" / "quarvel31");
    writeBytes(home.path() / "config" / "quarvel31" / "sites.toml",
               "[[site]]\nserver = \"" + server.address() + "\"\nuser = \"" + server.user() +
                   "\"\ndirectory = \"www\"\nkeep_folders = true\nexclude = [\"drafts/\", "
                   "\"/private/\"]\n");
    fs::permissions(home.path() / "config" / "quarvel31" / "sites.toml",
                    fs::perms::owner_read | fs::perms::owner_write);

    const ProgramOutcome o = run({"--exclude", "*.psd", "--exclude=**/*.map"});
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> stored;
    // Walking the whole remote folder also shows a file nobody expected. The order of the walk is
    // unspecified, hence the sort before comparing.
    for (const auto& e : fs::recursive_directory_iterator(server.root() / "www")) {
        if (e.is_regular_file()) {
            stored.push_back(fs::relative(e.path(), server.root() / "www").string());
        }
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"a b/ü.txt", "img/logo.png", "index.htm",
                                                "sub/private/page.htm"}));
    EXPECT_NE(o.err.find("quarvel31: 6 entries are left out by the exclude patterns."),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("drafts"), std::string::npos) << o.out;
}

// A folder entry stands for the files under it at each run: a page saved into the folder
// later is published without touching the session, its folders kept below the site folder.
TEST_P(PlainBatchSiteTest, AFolderEntryPublishesWhatTheFolderHoldsAtEachRun) {
    fs::create_directories(site / ".git");
    writeBytes(site / ".git" / "HEAD", "ref");
    writeBytes(site / ".hidden.htm", "hidden");
    std::string text = readBytes(session);
    text = text.substr(0, text.find("PUBLISH_LIST_HEADER\r\n") + 21) + (site.string() + "/\r\n");
    writeBytes(session, text);

    const ProgramOutcome first = run({"--site-folder", site.string(), "--changed-only"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(readBytes(server.root() / "www" / "img" / "logo.png"), "logo");
    EXPECT_EQ(readBytes(server.root() / "www" / "a b" / "ü.txt"), "text");
    EXPECT_EQ(readBytes(server.root() / "www" / "index.htm"), "home");
    EXPECT_FALSE(fs::exists(server.root() / "www" / ".git"));
    EXPECT_FALSE(fs::exists(server.root() / "www" / ".hidden.htm"));

    writeBytes(site / "img" / "new.htm", "new page");
    const ProgramOutcome second = run({"--site-folder", site.string(), "--changed-only"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readBytes(server.root() / "www" / "img" / "new.htm"), "new page");
    EXPECT_NE(second.out.find("File: www/img/new.htm successfully transfered.\n"),
              std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("File: www/index.htm unchanged.\n"), std::string::npos);
    EXPECT_EQ(readBytes(session), text);  // the session keeps the folder, not its files

    // Without kept folders the files go under their bare names, as the folder's files
    // added one by one would.
    fs::remove_all(server.root() / "www");
    fs::create_directories(server.root() / "www");
    const ProgramOutcome flat = run({"--all"});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(readBytes(server.root() / "www" / "new.htm"), "new page");
    EXPECT_EQ(readBytes(server.root() / "www" / "logo.png"), "logo");
}

// Under temporary names a killed upload touched only its temporary files: a stranger's
// file put where a new page was going is not ours, and one put in place of a page of ours
// is not as we left it, so that a run that removes what left the list leaves both.
TEST_P(PlainBatchSiteTest, AKilledUploadUnderATemporaryNameMakesNothingElseOurs) {
    const std::string listed = readBytes(session);
    writeBytes(site / "old.bin", std::string(4 << 20, 'o'));
    writeBytes(session, listed + (site / "old.bin").string() + "\r\n");
    ASSERT_EQ(run({"--site-folder", site.string()}).status, 0);
    writeBytes(site / "old.bin", std::string(4 << 20, 'p'));
    writeBytes(site / "new.bin", std::string(4 << 20, 'n'));
    writeBytes(session, listed + (site / "old.bin").string() + "\r\n" +
                            (site / "new.bin").string() + "\r\n");
    const fs::path www = server.root() / "www";
    const auto bothStarted = [&] {
        int started = 0;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(www, error)) {
            const std::string name = e.path().filename().string();
            if ((name.starts_with(".old.bin.quarvel-") || name.starts_with(".new.bin.quarvel-")) &&
                e.file_size(error) > 0) {
                ++started;
            }
        }
        return started == 2;
    };
    {
        RunningQuarvel killed(
            {"--publish", session, "--site-folder", site.string(), "--changed-only",
             "--temporary-names", "--connections", "2", "--limit-rate", "1M", "--quiet",
             "--ftp-engine", flagOf(engine)},
            {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config"),
             "XDG_STATE_HOME=" + home.file("state")},
            home.file("out1"), home.file("err1"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bothStarted() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(bothStarted());
        killed.signal(SIGKILL);
        killed.wait(std::chrono::seconds(10));
    }
    writeBytes(www / "old.bin", "a stranger's file");
    writeBytes(www / "new.bin", "another stranger's file");
    writeBytes(session, listed);

    const ProgramOutcome o = run({"--site-folder", site.string(), "--changed-only", "--delete"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readBytes(www / "old.bin"), "a stranger's file") << o.out;
    EXPECT_EQ(readBytes(www / "new.bin"), "another stranger's file") << o.out;
    EXPECT_EQ(o.out.find("removed"), std::string::npos) << o.out;
}

// A large first publish marks its files as ours a batch at a time ahead of the uploads:
// killed far into the site, every file it had begun on the server, finished or not, is
// ours in the record, and none it had not begun is.
TEST_F(BatchSiteTest, AKilledFirstPublishLeavesEveryFileItBeganOurs) {
    constexpr int kFiles = 3000;
    std::string list = readBytes(session);
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = site / "many" / ("p" + std::to_string(i) + ".htm");
        fs::create_directories(file.parent_path());
        writeBytes(file, std::string(512 + i % 7, static_cast<char>('a' + i % 26)));
        list += file.string() + "\r\n";
    }
    writeBytes(session, list);
    const fs::path many = server.root() / "www" / "many";
    const auto begun = [&] {
        std::error_code error;
        return std::distance(fs::directory_iterator(many, error), fs::directory_iterator());
    };
    {
        RunningQuarvel killed(
            {"--publish", session, "--site-folder", site.string(), "--connections", "2",
             "--limit-rate", "200K", "--quiet"},
            {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config"),
             "XDG_STATE_HOME=" + home.file("state")},
            home.file("out1"), home.file("err1"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (begun() < 1300 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        killed.signal(SIGKILL);
        killed.wait(std::chrono::seconds(10));
    }
    ASSERT_GE(begun(), 1300);
    ASSERT_LT(begun(), kFiles) << "the run ended before it was killed";

    std::string error;
    const auto record = PublishRecord::open(home.file("state") + "/quarvel31", error);
    ASSERT_NE(record, nullptr) << error;
    OwnedFiles owned;
    ASSERT_TRUE(record->owned({server.address(), server.user(), "www"}, owned))
        << record->lastError();
    int onServer = 0;
    for (const auto& e : fs::directory_iterator(many)) {
        ++onServer;
        const std::string remote = "www/many/" + e.path().filename().string();
        const auto found = owned.find(remote);
        ASSERT_NE(found, owned.end()) << remote << " is on the server but not ours";
        EXPECT_GE(found->second.size, e.file_size()) << remote;
    }
    int ownedHere = 0;
    for (const auto& [remote, left] : owned) {
        ownedHere += remote.starts_with("www/many/") ? 1 : 0;
    }
    // Marked just ahead of the uploads: some more than were begun, not the whole site.
    EXPECT_GE(ownedHere, onServer);
    EXPECT_LT(ownedHere, kFiles);
}

TEST_F(BatchSiteTest, FlagsThatCannotGoTogetherAreRefused) {
    for (const auto& [flags, said] : {std::pair<std::vector<std::string>, std::string>{
                                          {"--changed-only", "--all"}, "cannot be used together"},
                                      {{"--site-folder"}, "--site-folder needs a folder"}}) {
        SCOPED_TRACE(said);
        const ProgramOutcome o = run(flags);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
        // The flags are refused before any login takes place.
        EXPECT_EQ(server.loginCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, PlainBatchSiteTest, bothFtpEngines(), EngineName());

}  // namespace
