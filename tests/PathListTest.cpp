// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/PathList.h"

#include <gtest/gtest.h>

#include <random>

#include "session/SessionState.h"
#include "tests/support/PathListEntries.h"

namespace {

// Tests a path list that stays sorted without regard to case, and the reset of the session state
// that holds two such lists. A new entry goes behind those equal to it, and adding a batch must
// give the same order as adding its entries singly. Resetting empties the texts and lists and
// clears the log flag, but leaves the other two flags alone.
TEST(PathList, SortsIgnoringCaseAndKeepsEqualEntriesInArrivalOrder) {
    PathList list;
    list.add("C:\\web\\index.htm");
    list.add("b.htm");
    list.add("c:\\WEB\\index.htm");
    list.add("A.htm");
    list.add("C:\\web\\index.htm");
    EXPECT_EQ(entries(list),
              (std::vector<std::string>{"A.htm", "b.htm", "C:\\web\\index.htm",
                                        "c:\\WEB\\index.htm", "C:\\web\\index.htm"}));
}

TEST(PathList, AddReturnsTheIndexTaken) {
    PathList list;
    EXPECT_EQ(list.add("m"), 0);
    EXPECT_EQ(list.add("z"), 1);
    EXPECT_EQ(list.add("M"), 1);  // after the equal "m"
    EXPECT_EQ(list.add("a"), 0);
}

TEST(PathList, AddAllEqualsAddingOneAtATime) {
    // The fixed seed gives the same entries on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string letters = "aAbBcC_/.\\\x80\xe9";
    PathList byOne, byAll;
    std::vector<std::string> batch;
    for (int round = 0; round < 2; ++round) {  // the second round merges into a filled list
        batch.clear();
        for (int i = 0; i < 2000; ++i) {
            std::string s;
            // n starts at 0 to 3 and counts down through 0, giving one to four characters. With 12
            // letters to draw from, 2000 strings contain many that are equal or differ only in
            // case, which puts the order of ties to the test.
            for (int n = rng() % 4; n >= 0; --n) {
                s += letters[rng() % letters.size()];
            }
            byOne.add(s);
            batch.push_back(s);
        }
        byAll.addAll(batch);
        ASSERT_EQ(entries(byOne), entries(byAll));
    }
}

TEST(PathList, RemoveAtAndClear) {
    PathList list;
    for (const char* s : {"a", "b", "c"}) {
        list.add(s);
    }
    list.removeAt(1);
    EXPECT_EQ(entries(list), (std::vector<std::string>{"a", "c"}));
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(SessionState, StartsEmptyAndResetKeepsSavePassword) {
    SessionState s;
    EXPECT_TRUE(s.serverName.empty() && s.transcript.empty() && s.sessionPath.empty());
    EXPECT_EQ(s.availableList.count() + s.publishList.count(), 0);
    EXPECT_EQ(s.savePassword + s.resetLog + s.modified, 0);

    s.serverName = s.userName = s.password = s.localPath = s.transcript = "x";
    s.publishDirectory = s.logFilePath = s.sessionPath = "x";
    s.resetLog = s.savePassword = s.modified = 1;
    s.availableList.add("a");
    s.publishList.add("p");
    resetSession(s);
    // The joined text is empty only if each field is.
    EXPECT_EQ(s.serverName + s.userName + s.password + s.localPath + s.transcript +
                  s.publishDirectory + s.logFilePath + s.sessionPath,
              "");
    EXPECT_EQ(s.availableList.count() + s.publishList.count(), 0);
    EXPECT_EQ(s.resetLog, 0);
    EXPECT_EQ(s.savePassword, 1);
    EXPECT_EQ(s.modified, 1);  // New clears it itself, after its question
}

}  // namespace
