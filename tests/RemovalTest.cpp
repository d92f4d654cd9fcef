// SPDX-License-Identifier: GPL-3.0-or-later
// What a run with removing asked for touches on a real server, with a stranger's file
// beside ours in the folders: only files that are ours, as we left them; a failed upload
// keeps a file ours; folders that were there before us, and the publish directory, stay;
// excluded files stay unless asked; a run that would empty the site removes nothing; a
// file already gone is no failure. And what the preview says, against the same server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/CInternetSession.h"
#include "publish/PublishRecord.h"
#include "publish/PublishRun.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Clock kClock = [] { return std::int64_t{1234567890}; };
constexpr char kStranger[] = "somebody else's file";

class Preview : public PublishObserver {
public:
    std::vector<std::string> lines;  // "remove www/b.htm (why)"
    std::vector<std::string> notices;
    void previewed(const std::vector<PreviewEntry>& entries) override {
        lines.clear();
        for (const PreviewEntry& entry : entries) {
            static const char* const kActions[] = {"send", "unchanged", "remove",
                                                   "keep", "fail",      "left out"};
            lines.push_back(std::string(kActions[static_cast<int>(entry.action)]) + " " +
                            entry.remotePath + (entry.note.empty() ? "" : " (" + entry.note + ")"));
        }
    }
    void notice(const std::string& text) override { notices.push_back(text); }
    std::vector<std::string> failures;  // "remote path: reason"
    void uploadFailed(const PublishJob& job, const UploadResult& result) override {
        failures.push_back(job.remotePath + ": " + result.reason());
    }
};

enum class Over { Ftp, FtpPipelined, Sftp };  // plain FTP over either engine, and SFTP

class RemovalTest : public testing::TestWithParam<Over> {
protected:
    std::unique_ptr<FtpTestServer> ftp;
    std::unique_ptr<SftpTestServer> sftp;
    std::unique_ptr<CInternetSession> session;
    TempDir local, config, state;
    fs::path site = local.path() / "site";
    SessionState s;
    ScriptedServices ui{s};
    Preview preview;

    void SetUp() override {
        if (GetParam() == Over::Sftp) {
            sftp = std::make_unique<SftpTestServer>();
            writeBytes(config.file("known_hosts"), sftp->knownHostsLine() + "\n");
            // The login's limit is generous: on a loaded machine the SSH server can be slow
            // to answer, and no limit is what these tests are about.
            session = std::make_unique<CInternetSession>(
                "quarvel31", InternetTimeouts{20000ms, 5000ms, 5000ms, 2000ms},
                TrustSettings{config.path().string(), "", config.file("known_hosts")});
            ui.form.serverName = sftp->address();
            ui.form.userName = sftp->user();
            ui.form.password = sftp->password();
        } else {
            ftp = std::make_unique<FtpTestServer>();
            session = std::make_unique<CInternetSession>();
            ui.form.serverName = ftp->address();
            ui.form.userName = ftp->user();
            ui.form.password = ftp->password();
        }
        ui.form.publishDirectory = "www";
        // The publish directory and a folder were there before the first run.
        fs::create_directories(remote("old"));
        for (const char* name : {"a.htm", "b.htm", "img/x.png", "img/y.png", "old/o.htm"}) {
            add(name, std::string("content of ") + name);
        }
    }

    fs::path remote(const std::string& name) const {
        return (ftp ? ftp->root() : sftp->root()) / "www" / name;
    }
    void add(const std::string& name, const std::string& bytes) {
        const fs::path path = site / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        s.publishList.add(path.string());
    }
    void drop(const std::string& name) {
        for (int i = 0; i < s.publishList.count(); ++i) {
            if (s.publishList.at(i) == (site / name).string()) {
                s.publishList.removeAt(i);
                return;
            }
        }
        ADD_FAILURE() << name << " is not in the list";
    }
    // A stranger's file in every folder of ours on the server.
    void strangers() {
        for (const char* folder : {"", "img", "old"}) {
            writeBytes(remote(folder) / "theirs.txt", kStranger);
        }
    }
    SiteOverrides removing() const {
        SiteOverrides overrides{site.string(), true};
        overrides.deleteRemoved = true;
        return overrides;
    }
    PublishResult publish(SiteOverrides overrides, PublishOptions options = {}) {
        ui.calls.clear();
        s.transcript.clear();
        PublishRun run(s, ui, *session, kClock, options);
        run.setObserver(&preview);
        overrides.pipelinedFtp = GetParam() == Over::FtpPipelined;
        run.useSite({config.path().string(), state.path().string()}, std::move(overrides));
        return run.run();
    }
    PublishResult dryRun(SiteOverrides overrides) {
        PublishOptions options;
        options.dryRun = true;
        return publish(std::move(overrides), options);
    }
    bool said(const std::string& text) const {
        return s.transcript.find(text) != std::string::npos;
    }
    void strangersStay() {
        for (const char* folder : {"", "img", "old"}) {
            EXPECT_EQ(readBytes(remote(folder) / "theirs.txt"), kStranger) << folder;
        }
    }
};

// A page deleted locally but still listed fails; the file stays ours, so that once it is
// taken out of the list the preview and the run remove it.
TEST_P(RemovalTest, AFailedUploadKeepsTheFileOurs) {
    ASSERT_EQ(publish({site.string(), true}).transferred, 5);
    strangers();
    fs::remove(site / "b.htm");
    const PublishResult failed = publish({site.string(), true});
    EXPECT_EQ(failed.failed, 1);
    EXPECT_TRUE(fs::exists(remote("b.htm")));

    drop("b.htm");
    const PublishResult dry = dryRun(removing());
    EXPECT_EQ(dry.toRemove, 1);
    ASSERT_FALSE(preview.lines.empty());
    EXPECT_EQ(preview.lines.back(), "remove www/b.htm (deleted from the site folder)");
    const PublishResult result = publish(removing());
    EXPECT_EQ(result.removed, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_FALSE(fs::exists(remote("b.htm")));
    EXPECT_TRUE(said("File: www/b.htm removed.\r\n")) << s.transcript;
    strangersStay();
}

// A run with a failed upload removes nothing: the preview keeps what it would have removed,
// and the run says why it removed nothing.
TEST_P(RemovalTest, AFailedUploadHoldsTheRemovalsBackInThePreviewToo) {
    ASSERT_EQ(publish({site.string(), true}).transferred, 5);
    drop("a.htm");
    fs::remove(site / "b.htm");  // still listed: its upload fails

    const PublishResult dry = dryRun(removing());
    EXPECT_EQ(dry.toRemove, 0);
    EXPECT_EQ(dry.toFail, 1);
    EXPECT_NE(std::find(preview.lines.begin(), preview.lines.end(),
                        "keep www/a.htm (no longer in the publish list: held back, since an "
                        "upload would fail)"),
              preview.lines.end())
        << testing::PrintToString(preview.lines);

    const PublishResult result = publish(removing());
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.removed, 0);
    EXPECT_TRUE(fs::exists(remote("a.htm")));
    EXPECT_TRUE(result.removalsHeld);
    EXPECT_TRUE(said("Nothing was removed: 1 file could not be sent.\r\n")) << s.transcript;
    EXPECT_EQ(summaryOf(result), "0 sent, 3 unchanged, 1 failed, removals held back");
}

// A stranger replaced our file: it stays, named, and is no longer ours; a file already
// gone counts as removed; the other files go.
TEST_P(RemovalTest, OnlyFilesAsWeLeftThemAreRemoved) {
    publish({site.string(), true});
    strangers();
    writeBytes(remote("b.htm"), std::string(30, 'x'));  // 2 bytes ours, 30 theirs
    fs::remove(remote("img/y.png"));                    // removed by hand
    for (const char* name : {"b.htm", "img/x.png", "img/y.png"}) {
        drop(name);
    }

    dryRun(removing());
    EXPECT_EQ(preview.lines,
              (std::vector<std::string>{
                  "unchanged www/a.htm", "unchanged www/old/o.htm",
                  "keep www/b.htm (changed on the server since it was published: left in place)",
                  "remove www/img/x.png (no longer in the publish list)",
                  "remove www/img/y.png (no longer in the publish list, already gone from the "
                  "server)"}));
    const PublishResult result = publish(removing());
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.removed, 2);
    EXPECT_EQ(summaryOf(result), "0 sent, 2 unchanged, 0 failed, 2 removed, 1 left in place");
    EXPECT_EQ(readBytes(remote("b.htm")), std::string(30, 'x'));
    EXPECT_FALSE(fs::exists(remote("img/x.png")));
    EXPECT_TRUE(
        said("File: www/b.htm changed on the server since it was published: left in "
             "place.\r\n"))
        << s.transcript;
    EXPECT_TRUE(said("File: www/img/y.png removed (it was no longer on the server).\r\n"));
    strangersStay();

    // Neither is ours any more: the next run has nothing to remove and nothing to say.
    const PublishResult again = publish(removing());
    EXPECT_EQ(again.removed + again.leftInPlace + again.failed, 0);
    EXPECT_FALSE(said("www/b.htm"));
}

// Folders our MKD made go once empty; the publish directory and a folder that was there
// before us stay, even empty.
TEST_P(RemovalTest, OnlyFoldersWeMadeAreRemoved) {
    publish({site.string(), true});
    for (const char* name : {"a.htm", "b.htm", "img/x.png", "img/y.png"}) {
        drop(name);
    }
    drop("old/o.htm");
    add("new.htm", "the only page now");
    const PublishResult result = publish(removing());
    EXPECT_EQ(result.removed, 5);
    EXPECT_FALSE(fs::exists(remote("img"))) << s.transcript;
    EXPECT_TRUE(fs::is_directory(remote("old")));
    EXPECT_TRUE(fs::is_directory(remote("")));
}

// An emptied folder entry would remove every file: nothing is removed, the run says why
// and fails, until the limit allows it.
TEST_P(RemovalTest, ARunThatWouldRemoveEveryFileRemovesNone) {
    s.publishList.clear();
    s.publishList.add(site.string() + "/");
    publish({site.string(), true});
    strangers();
    fs::remove_all(site);  // the disk that held the site is gone
    fs::create_directories(site);

    const PublishResult held = publish(removing());
    EXPECT_TRUE(held.removalsHeld);
    EXPECT_EQ(held.removed, 0);
    EXPECT_TRUE(fs::exists(remote("a.htm")));
    EXPECT_TRUE(
        said("Nothing was removed: the run would remove every file published to www (5). "
             "To allow it, give --max-delete 5"))
        << s.transcript;
    ASSERT_FALSE(preview.notices.empty());
    EXPECT_EQ(preview.notices.back().rfind("Nothing was removed:", 0), 0u);
    EXPECT_EQ(summaryOf(held), "0 sent, 0 unchanged, 0 failed, removals held back");

    SiteOverrides allowed = removing();
    allowed.maxDelete = 4;
    EXPECT_TRUE(publish(allowed).removalsHeld);
    allowed.maxDelete = 5;
    const PublishResult result = publish(allowed);
    EXPECT_FALSE(result.removalsHeld);
    EXPECT_EQ(result.removed, 5);
    strangersStay();
}

// Excluded files stay on the server, and ours, unless their removal is asked for.
TEST_P(RemovalTest, ExcludedFilesStayUnlessAskedFor) {
    publish({site.string(), true});
    strangers();
    SiteOverrides excluding = removing();
    excluding.exclude = {"*.png"};
    const PublishResult kept = publish(excluding);
    EXPECT_EQ(kept.removed, 0);
    EXPECT_TRUE(fs::exists(remote("img/x.png")));

    excluding.deleteExcluded = true;
    dryRun(excluding);
    ASSERT_FALSE(preview.lines.empty());
    EXPECT_EQ(preview.lines.back(), "remove www/img/y.png (now excluded)");
    EXPECT_EQ(publish(excluding).removed, 2);
    EXPECT_FALSE(fs::exists(remote("img/x.png")));
    strangersStay();
}

// A published page that now holds a private key is left out, and its removal names that
// reason, not a list it is still in.
TEST_P(RemovalTest, AFileNowASecretIsRemovedForThatReason) {
    publish({site.string(), true});
    writeBytes(site / "b.htm", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaA==\n");
    dryRun(removing());
    EXPECT_NE(std::find(preview.lines.begin(), preview.lines.end(),
                        "remove www/b.htm (now left out as a secret)"),
              preview.lines.end())
        << testing::PrintToString(preview.lines);
    const PublishResult result = publish(removing());
    EXPECT_EQ(result.removed, 1);
    EXPECT_EQ(result.leftOut, 1);
    EXPECT_FALSE(fs::exists(remote("b.htm")));
}

// An entry naming a folder without the "/" is a folder entry; a missing publish directory
// is named by the preview and by the run; a dry run on a new destination writes nothing.
TEST_P(RemovalTest, ThePreviewSaysWhatTheRunWillDo) {
    s.publishList.clear();
    s.publishList.add((site / "img").string());
    s.publishList.add((site / "a.htm").string());
    const PublishResult dry = dryRun({site.string(), true});
    std::sort(preview.lines.begin(), preview.lines.end());
    EXPECT_EQ(preview.lines, (std::vector<std::string>{"send www/a.htm", "send www/img/x.png",
                                                       "send www/img/y.png"}));
    EXPECT_EQ(dry.toSend, 3);
    EXPECT_FALSE(fs::exists(state.path() / "published.sqlite"));
    EXPECT_TRUE(fs::is_empty(state.path()));
    const PublishResult sent = publish({site.string(), true});
    EXPECT_EQ(sent.transferred, 3);
    EXPECT_EQ(readBytes(remote("img/y.png")), "content of img/y.png");

    // Flat, into a publish directory that is not there.
    ui.form.publishDirectory = "nowhere";
    s.publishList.clear();
    s.publishList.add((site / "a.htm").string());
    const PublishResult flatDry = dryRun({});
    EXPECT_EQ(flatDry.toFail, 1);
    EXPECT_EQ(preview.lines, (std::vector<std::string>{
                                 "fail nowhere/a.htm (the publish directory nowhere is not on "
                                 "the server)"}));
    const PublishResult flat = publish({});
    EXPECT_EQ(flat.failed, 1);
    ASSERT_EQ(preview.failures.size(), 1u);
    EXPECT_EQ(preview.failures[0].rfind(
                  "nowhere/a.htm: The publish directory nowhere is not on the server.", 0),
              0u)
        << preview.failures[0];
}

INSTANTIATE_TEST_SUITE_P(Servers, RemovalTest,
                         testing::Values(Over::Ftp, Over::FtpPipelined, Over::Sftp),
                         [](const testing::TestParamInfo<Over>& info) {
                             return info.param == Over::Ftp            ? "Ftp"
                                    : info.param == Over::FtpPipelined ? "FtpPipelined"
                                                                       : "Sftp";
                         });

}  // namespace
