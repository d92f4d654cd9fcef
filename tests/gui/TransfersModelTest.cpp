// SPDX-License-Identifier: GPL-3.0-or-later
// What each report of a run makes of a file's row in the transfers list.
#include <gtest/gtest.h>

#include "publish/PublishProgress.h"
#include "ui/TransfersModel.h"

namespace {

UploadResult resumed() {
    UploadResult result;
    result.resumedFrom = 4096;
    result.note = "Resumed: the first 4096 bytes were on the server from an earlier run.";
    return result;
}

}  // namespace

TEST(TransfersModel, EachReportGivesItsFileItsState) {
    using State = TransfersModel::State;
    TransfersModel model;
    model.planned({"a.htm", "b.htm", "c.htm", "d.htm", "e\x01.htm", "f.htm"}, {"/site/draft.psd"});
    ASSERT_EQ(model.rowCount(), 7);
    EXPECT_EQ(model.row(0).state, State::Waiting);
    EXPECT_EQ(model.row(6).state, State::LeftOut);
    EXPECT_EQ(model.row(6).shown, "/site/draft.psd");
    EXPECT_FALSE(model.row(6).reason.isEmpty());
    EXPECT_EQ(model.row(4).shown, "e\\x01.htm");  // shown printable, kept as the run named it
    EXPECT_EQ(model.row(4).remotePath, "e\x01.htm");

    // Files under way are sending, with their bytes; file numbers count from 1.
    PublishProgress progress;
    progress.underWay = {{5, "e\x01.htm", 1000, 4000}};
    model.progressed(progress);
    EXPECT_EQ(model.row(4).state, State::Sending);
    EXPECT_TRUE(
        model.index(4, TransfersModel::StateColumn).data().toString().startsWith("sending "));
    EXPECT_EQ(model.row(4).bytes, 1000u);
    EXPECT_EQ(model.row(4).size, 4000u);

    model.delivered(0, UploadResult::success(), false);
    model.delivered(1, UploadResult::success(), true);
    model.delivered(2, resumed(), false);
    model.delivered(
        3,
        UploadResult::failure(12003, "The server refused the file.", "553 Could not create file."),
        false);
    model.removed("old.htm", UploadResult::success());
    model.removed("kept.htm", UploadResult::failure(12003, "", "550 Permission denied."));
    model.runEnded();

    const State states[] = {State::Sent,    State::Unchanged, State::Resumed,
                            State::Failed,  State::NotTried,  State::NotTried,
                            State::LeftOut, State::Removed,   State::Failed};
    ASSERT_EQ(model.rowCount(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.row(i).state, states[i]);
    }
    EXPECT_TRUE(model.row(2).reason.startsWith("Resumed: the first 4096 bytes"));
    // Our words and the server's, whole.
    EXPECT_EQ(model.row(3).reason,
              "The server refused the file. The server said: 553 Could not create file.");
    EXPECT_EQ(model.rowText(8), "kept.htm\tfailed to remove\t" + model.row(8).reason);
    // Only failed uploads go again, not a failed removal.
    EXPECT_EQ(model.failedUploads(), std::vector<std::string>{"d.htm"});
    EXPECT_EQ(model.count(State::Failed), 2);
}
