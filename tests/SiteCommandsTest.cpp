// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/SiteCommands.h"

#include <gtest/gtest.h>

#include "publish/PublishRecord.h"
#include "publish/SiteSettingsFile.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace {

// The command around forgetPublished: No keeps the record, and a record that cannot be
// opened is told after the question.
TEST(ForgetDestination, NoKeepsTheRecordAndAFailureIsTold) {
    TempDir dir;
    SessionState s;
    ScriptedServices ui(s);
    ui.form = {"pw", "", "ftp.example.com", "", "alice", "www", 0};
    // These are the same server, user and directory as in the form above. The command works out
    // the destination from the form, so the entry recorded here is found only if all three match.
    const Destination mine{"ftp.example.com", "alice", "www"};
    std::string error;
    ASSERT_TRUE(PublishRecord::open(dir.file("state"), error)
                    ->recordFile(mine, "www/a.htm", RecordedFile{{1, 2}, {}}));

    ui.messageAnswers = {MessageBoxResult::No};
    forgetDestination(s, ui, {dir.file("config"), dir.file("state")});
    RecordedFiles left;
    ASSERT_TRUE(PublishRecord::open(dir.file("state"), error)->files(mine, left));
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(ui.messages(),
              std::vector<std::string>{"Forget which files were published to alice on "
                                       "ftp.example.com, publish directory www?\nEvery file "
                                       "is then sent there again."});

    // An empty regular file stands where the state folder is expected, so no record can be opened
    // there, although the user answers Yes.
    writeBytes(dir.path() / "not-a-folder", "");
    ui.messageAnswers = {MessageBoxResult::Yes};
    forgetDestination(s, ui, {dir.file("config"), dir.file("not-a-folder")});
    // Messages add up over both calls: one question answered No, then the second question and the
    // failure, 1 + 2 = 3.
    ASSERT_EQ(ui.messages().size(), 3u);
    EXPECT_TRUE(ui.messages().back().ends_with(" Nothing was forgotten.")) << ui.messages().back();
}

// A corrected server, user or directory asks whether the settings go with it; only where the
// earlier destination has some and the new one has none, and Yes alone copies them.
TEST(OfferSettingsToNewDestination, AskedOnlyWhereSettingsWouldBeLeftBehind) {
    const Destination earlier{"ftp.example.com", "alice", "www"};
    SiteSettings kept;
    kept.keepFolders = true;
    kept.changedOnly = true;
    kept.connections = 4;
    kept.exclude = {"*.psd"};
    const struct {
        const char* name;
        Destination now;
        bool earlierHasSettings, nowHasSettings;
        int answer;
        bool asked, carried;
    } cases[] = {
        {"another port, Yes",
         {"ftp.example.com:2121", "alice", "www"},
         true,
         false,
         MessageBoxResult::Yes,
         true,
         true},
        {"another port, No",
         {"ftp.example.com:2121", "alice", "www"},
         true,
         false,
         MessageBoxResult::No,
         true,
         false},
        {"another user",
         {"ftp.example.com", "bob", "www"},
         true,
         false,
         MessageBoxResult::Yes,
         true,
         true},
        {"another directory",
         {"ftp.example.com", "alice", "public_html"},
         true,
         false,
         MessageBoxResult::Yes,
         true,
         true},
        {"the same place spelt otherwise",
         {"FTP://ftp.Example.com:21", "alice", "www/"},
         true,
         false,
         MessageBoxResult::Yes,
         false,
         false},
        {"nothing to carry",
         {"ftp.example.com:2121", "alice", "www"},
         false,
         false,
         MessageBoxResult::Yes,
         false,
         false},
        {"the new one has its own",
         {"ftp.example.com:2121", "alice", "www"},
         true,
         true,
         MessageBoxResult::Yes,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const SiteFolders folders{dir.file("config"), dir.file("state")};
        const SiteSettingsFile file(folders.config);
        SiteSettings own;
        own.connections = 2;
        if (c.earlierHasSettings) {
            ASSERT_FALSE(file.save(earlier, kept));
        }
        if (c.nowHasSettings) {
            ASSERT_FALSE(file.save(c.now, own));
        }
        SessionState s;
        ScriptedServices ui(s);
        ui.messageAnswers = {c.answer};
        offerSettingsToNewDestination(earlier, c.now, ui, folders);
        ASSERT_EQ(ui.messages().size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_NE(ui.messages()[0].find("from alice on ftp.example.com, publish directory www "
                                            "to " +
                                            describeDestination(c.now)),
                      std::string::npos)
                << ui.messages()[0];
        }
        const SiteSettingsFile::Loaded now = file.load(c.now);
        EXPECT_FALSE(now.problem);
        // The same place spelt otherwise finds the earlier one's settings as they are.
        const bool samePlace = normalised(c.now) == normalised(earlier);
        EXPECT_EQ(now.settings, c.carried || samePlace ? kept
                                : c.nowHasSettings     ? own
                                                       : SiteSettings());
        if (c.asked && !c.carried) {
            EXPECT_FALSE(now.found);
        }
        EXPECT_EQ(file.load(earlier).settings, c.earlierHasSettings ? kept : SiteSettings());
    }
}

}  // namespace
