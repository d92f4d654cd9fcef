#include "publish/SiteCommands.h"

#include <gtest/gtest.h>

#include "publish/PublishRecord.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace {

// Forget clears the destination's record and no other's; a record that cannot be opened is
// told, after the question.
TEST(ForgetPublished, ClearsOnlyTheFormsDestinationAndTellsWhatWentWrong) {
    TempDir dir;
    SessionState s;
    ScriptedServices ui(s);
    ui.form = {"pw", "", "ftp.example.com", "", "alice", "www", 0};
    const Destination mine{"ftp.example.com", "alice", "www"};
    const Destination other{"ftp.example.com", "alice", "beta"};
    std::string error;
    {
        auto record = PublishRecord::open(dir.file("state"), error);
        ASSERT_TRUE(record) << error;
        for (const Destination& d : {mine, other}) {
            ASSERT_TRUE(record->recordFile(d, "www/a.htm", RecordedFile{{1, 2}, {}}));
        }
    }
    const SiteFolders folders{dir.file("config"), dir.file("state")};
    ui.messageAnswers = {MessageBoxResult::Yes};
    forgetPublished(s, ui, folders);
    auto record = PublishRecord::open(dir.file("state"), error);
    RecordedFiles left;
    ASSERT_TRUE(record->files(mine, left));
    EXPECT_TRUE(left.empty());
    ASSERT_TRUE(record->files(other, left));
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(ui.messages().size(), 1u);  // the question alone

    writeBytes(dir.path() / "not-a-folder", "");
    ui.messageAnswers = {MessageBoxResult::Yes};
    forgetPublished(s, ui, {dir.file("config"), dir.file("not-a-folder")});
    ASSERT_EQ(ui.messages().size(), 3u);
    EXPECT_TRUE(ui.messages().back().ends_with(" Nothing was forgotten.")) << ui.messages().back();
}

}  // namespace
