// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/SiteCommands.h"

#include <gtest/gtest.h>

#include "publish/PublishRecord.h"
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

}  // namespace
