#include "session/ListCommands.h"

#include <gtest/gtest.h>

#include "tests/support/PathListEntries.h"
#include "tests/support/ScriptedServices.h"

namespace {

using Calls = std::vector<std::string>;
using Entries = std::vector<std::string>;

void fill(PathList& list, const Entries& items) {
    for (const auto& e : items) {
        list.add(e);
    }
}

const std::string kQuestion = "message " + std::to_string(MessageBoxType::YesNo) +
                              " That path is already in your list of files.\n"
                              "Do you wish to add it again?";

class ListCommandsTest : public testing::Test {
protected:
    SessionState s;
    ScriptedServices ui{s};
};

TEST_F(ListCommandsTest, AddPathAsksOncePerExactlyEqualEntry) {
    fill(s.availableList, {"C:\\web\\index.htm", "C:\\web\\index.htm"});
    ui.form.localPath = "C:\\web\\index.htm";
    ui.messageAnswers = {MessageBoxResult::Yes, MessageBoxResult::Yes};
    addPath(s, ui);
    EXPECT_EQ(ui.calls, (Calls{"readForm", kQuestion, kQuestion, "showForm"}));
    EXPECT_EQ(s.availableList.count(), 3);
    EXPECT_EQ(s.localPath, "C:\\web\\index.htm");  // the field keeps its text
}

TEST_F(ListCommandsTest, AddPathNoOnTheSecondQuestionEndsAtOnce) {
    fill(s.availableList, {"C:\\web\\index.htm", "C:\\web\\index.htm"});
    ui.form.localPath = "C:\\web\\index.htm";
    ui.messageAnswers = {MessageBoxResult::Yes, MessageBoxResult::No};
    addPath(s, ui);
    EXPECT_EQ(ui.calls, (Calls{"readForm", kQuestion, kQuestion}));  // not even showForm
    EXPECT_EQ(s.availableList.count(), 2);
    EXPECT_EQ(s.modified, 1);
}

TEST_F(ListCommandsTest, AddPathWithoutQuestion) {
    struct Case {
        const char* name;
        Entries available, publish;
        std::string path;
        Entries after;
    };
    const Case cases[] = {
        {"other case only",
         {"C:\\web\\index.htm"},
         {},
         "c:\\WEB\\index.htm",
         {"C:\\web\\index.htm", "c:\\WEB\\index.htm"}},
        {"only in publish list", {}, {"a.htm"}, "a.htm", {"a.htm"}},
        {"empty path adds nothing", {"a"}, {}, "", {"a"}},
        {"trailing blank differs", {"a"}, {}, "a ", {"a", "a "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState session;
        ScriptedServices services(session);
        fill(session.availableList, c.available);
        fill(session.publishList, c.publish);
        services.form.localPath = c.path;
        addPath(session, services);
        EXPECT_EQ(services.calls, (Calls{"readForm", "showForm"}));
        EXPECT_EQ(entries(session.availableList), c.after);
        EXPECT_EQ(session.modified, 1);
    }
}

TEST_F(ListCommandsTest, SelectionCommandsWithNothingSelectedStillMarkModified) {
    for (auto command : {removeAvailable, moveToPublish, returnToAvailable}) {
        SessionState session;
        ScriptedServices services(session);
        fill(session.availableList, {"a"});
        fill(session.publishList, {"b"});
        command(session, services);
        EXPECT_EQ(session.modified, 1);
        EXPECT_EQ(entries(session.availableList), Entries{"a"});
        EXPECT_EQ(entries(session.publishList), Entries{"b"});
        EXPECT_EQ(services.calls.front(), "readForm");
        EXPECT_EQ(services.calls.back(), "showForm");
    }
}

TEST_F(ListCommandsTest, MovesBetweenTheLists) {
    fill(s.availableList, {"a", "b", "c"});
    fill(s.publishList, {"B"});
    ui.availableSelection = 1;
    moveToPublish(s, ui);
    EXPECT_EQ(entries(s.availableList), (Entries{"a", "c"}));
    EXPECT_EQ(entries(s.publishList), (Entries{"B", "b"}));

    ui.publishSelection = 0;
    returnToAvailable(s, ui);
    EXPECT_EQ(entries(s.availableList), (Entries{"a", "B", "c"}));
    EXPECT_EQ(entries(s.publishList), (Entries{"b"}));

    ui.availableSelection = 2;
    removeAvailable(s, ui);
    EXPECT_EQ(entries(s.availableList), (Entries{"a", "B"}));
}

TEST_F(ListCommandsTest, MoveAllMergesAndRunsClearAvailableWhole) {
    fill(s.availableList, {"b", "d"});
    fill(s.publishList, {"a", "c"});
    moveAllToPublish(s, ui);
    EXPECT_EQ(entries(s.availableList), Entries{});
    EXPECT_EQ(entries(s.publishList), (Entries{"a", "b", "c", "d"}));
    EXPECT_EQ(ui.calls, (Calls{"readForm", "readForm", "showForm", "showForm"}));
}

TEST_F(ListCommandsTest, ReturnAllKeepsDuplicatesAndReadsTheFormAfterCopying) {
    fill(s.availableList, {"x.htm"});
    fill(s.publishList, {"x.htm"});
    returnAllToAvailable(s, ui);
    EXPECT_EQ(entries(s.availableList), (Entries{"x.htm", "x.htm"}));
    EXPECT_EQ(s.publishList.count(), 0);
    EXPECT_EQ(ui.calls, (Calls{"readForm", "showForm"}));
    EXPECT_EQ(s.modified, 1);
}

TEST_F(ListCommandsTest, ClearAvailableAsksNothing) {
    fill(s.availableList, {"a", "b"});
    ui.form.serverName = "typed";
    clearAvailable(s, ui);
    EXPECT_EQ(s.availableList.count(), 0);
    EXPECT_EQ(s.serverName, "typed");
    EXPECT_EQ(ui.calls, (Calls{"readForm", "showForm"}));
}

}  // namespace
