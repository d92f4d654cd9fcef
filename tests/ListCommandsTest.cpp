// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/ListCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/PathListEntries.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace {

using Calls = std::vector<std::string>;
using Entries = std::vector<std::string>;

// Goes through add one entry at a time, so equal entries stay separate and each takes the place
// the list gives it, whatever the order of items.
void fill(PathList& list, const Entries& items) {
    for (const auto& e : items) {
        list.add(e);
    }
}

// The form in which ScriptedServices logs a Yes/No box: the word message, the box type as a
// number, then the text. Comparing calls with it checks the kind of box as well as the wording;
// messages() gives the text alone.
const std::string kQuestion = "message " + std::to_string(MessageBoxType::YesNo) +
                              " That path is already in your list of files.\n"
                              "Do you wish to add it again?";

// Each test scripts the answers in ui, runs a command on s, then compares the lists and the
// ordered log ui.calls. The usual log is readForm, which brings the form's fields into the
// session, then the dialogs and questions, then showForm. Since whole logs are compared, an extra
// question or a second form round fails a test even when the lists come out right.
class ListCommandsTest : public testing::Test {
protected:
    // Has to stay above ui: members are constructed in the order they are declared, and ui is
    // given this session.
    SessionState s;
    ScriptedServices ui{s};
};

TEST_F(ListCommandsTest, AddPathAsksOncePerExactlyEqualEntry) {
    fill(s.availableList, {"C:\\web\\index.htm", "C:\\web\\index.htm"});
    ui.form.localPath = "C:\\web\\index.htm";
    // One answer for each question, taken in order. The two equal entries lead to two questions,
    // so a single answer would not be enough.
    ui.messageAnswers = {MessageBoxResult::Yes, MessageBoxResult::Yes};
    addPath(s, ui);
    EXPECT_EQ(ui.calls, (Calls{"readForm", kQuestion, kQuestion, "showForm"}));
    // Two entries plus one: the number of Yes answers decides whether the path goes in, not how
    // many copies do.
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
    // Marked modified although the list is unchanged; the mark does not depend on the outcome of
    // the question.
    EXPECT_EQ(s.modified, 1);
}

TEST_F(ListCommandsTest, AddPathWithoutQuestion) {
    // available and publish fill the lists beforehand; after is what the available list must hold
    // once the path has been added.
    struct Case {
        const char* name;
        Entries available, publish;
        std::string path;
        Entries after;
    };
    // Equality here is exact, while the list's order ignores case: the path in other case goes in
    // without a question and lands behind its look-alike. A match in the publish list does not
    // count either.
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
        // A new session for each case, so that the log and the modified mark start afresh and the
        // fixture's own s and ui stay out of it.
        SessionState session;
        ScriptedServices services(session);
        fill(session.availableList, c.available);
        fill(session.publishList, c.publish);
        services.form.localPath = c.path;
        addPath(session, services);
        // No answer is scripted; the exact log shows that no question came between reading and
        // showing the form.
        EXPECT_EQ(services.calls, (Calls{"readForm", "showForm"}));
        EXPECT_EQ(entries(session.availableList), c.after);
        EXPECT_EQ(session.modified, 1);
    }
}

TEST_F(ListCommandsTest, SelectionCommandsWithNothingSelectedStillMarkModified) {
    // The three commands share one signature, so they can run through the same loop as plain
    // function pointers. No selection is set in services, which is the state under test.
    for (auto command : {removeAvailable, moveToPublish, returnToAvailable}) {
        SessionState session;
        ScriptedServices services(session);
        fill(session.availableList, {"a"});
        fill(session.publishList, {"b"});
        command(session, services);
        EXPECT_EQ(session.modified, 1);
        EXPECT_EQ(entries(session.availableList), Entries{"a"});
        EXPECT_EQ(entries(session.publishList), Entries{"b"});
        // Just the two ends of the log are fixed here; what a command does between them is left
        // open.
        EXPECT_EQ(services.calls.front(), "readForm");
        EXPECT_EQ(services.calls.back(), "showForm");
    }
}

TEST_F(ListCommandsTest, MovesBetweenTheLists) {
    fill(s.availableList, {"a", "b", "c"});
    fill(s.publishList, {"B"});
    // Selections are positions counted from 0, so 1 picks "b" out of a, b, c.
    ui.availableSelection = 1;
    moveToPublish(s, ui);
    EXPECT_EQ(entries(s.availableList), (Entries{"a", "c"}));
    // "b" and "B" tie when case is ignored, and the entry that arrives later goes behind the one
    // already there. No merging takes place.
    EXPECT_EQ(entries(s.publishList), (Entries{"B", "b"}));

    ui.publishSelection = 0;
    returnToAvailable(s, ui);
    // "B" comes back between "a" and "c", its sorted place, not at the end and not where "b" had
    // been.
    EXPECT_EQ(entries(s.availableList), (Entries{"a", "B", "c"}));
    EXPECT_EQ(entries(s.publishList), (Entries{"b"}));

    // Position 2 refers to the list as the two moves left it: a, B, c. The steps of this test
    // build on one another.
    ui.availableSelection = 2;
    removeAvailable(s, ui);
    EXPECT_EQ(entries(s.availableList), (Entries{"a", "B"}));
}

TEST_F(ListCommandsTest, MoveAllMergesAndRunsClearAvailableWhole) {
    fill(s.availableList, {"b", "d"});
    fill(s.publishList, {"a", "c"});
    moveAllToPublish(s, ui);
    EXPECT_EQ(entries(s.availableList), Entries{});
    // b and d are sorted in among a and c instead of being appended as a block.
    EXPECT_EQ(entries(s.publishList), (Entries{"a", "b", "c", "d"}));
    // The inner readForm and showForm are those of clearAvailable, which empties the source list;
    // the outer pair belongs to moveAllToPublish. Emptying the list directly would change this
    // log.
    EXPECT_EQ(ui.calls, (Calls{"readForm", "readForm", "showForm", "showForm"}));
}

TEST_F(ListCommandsTest, ReturnAllKeepsDuplicatesAndReadsTheFormAfterCopying) {
    fill(s.availableList, {"x.htm"});
    fill(s.publishList, {"x.htm"});
    returnAllToAvailable(s, ui);
    // One equal entry from each list makes two, and no question is asked about it.
    EXPECT_EQ(entries(s.availableList), (Entries{"x.htm", "x.htm"}));
    EXPECT_EQ(s.publishList.count(), 0);
    // A single form round, unlike moveAllToPublish: the publish list is emptied without running a
    // second command.
    EXPECT_EQ(ui.calls, (Calls{"readForm", "showForm"}));
    EXPECT_EQ(s.modified, 1);
}

TEST_F(ListCommandsTest, ClearAvailableAsksNothing) {
    fill(s.availableList, {"a", "b"});
    // Typed into the form and not yet in the session; it reaches s.serverName through the
    // command's readForm.
    ui.form.serverName = "typed";
    clearAvailable(s, ui);
    EXPECT_EQ(s.availableList.count(), 0);
    EXPECT_EQ(s.serverName, "typed");
    EXPECT_EQ(ui.calls, (Calls{"readForm", "showForm"}));
}

// A folder of three files, one of them hidden.
class AddManyTest : public ListCommandsTest {
protected:
    void SetUp() override {
        // Makes site and img in one go; both have to exist before the files are written into them.
        std::filesystem::create_directories(dir.path() / "site" / "img");
        for (const char* name : {"b.html", "A.html", "img/logo.png", ".htaccess"}) {
            writeBytes(dir.path() / "site" / name, name);
        }
    }
    // Only joins the text, so it also serves for names that are not on the disk.
    std::string at(const std::string& name) const { return dir.file("site/" + name); }
    // count carries the number together with its noun and verb, as in "3 of these files are",
    // because singular and plural differ in more than the number; them is "them" or "it" to match.
    std::string folderQuestion(const std::string& count, const char* them) const {
        return "message " + std::to_string(MessageBoxType::YesNo) + " " + count +
               " already in the list.\nDo you wish to add " + them + " again?";
    }

    TempDir dir;
};

TEST_F(AddManyTest, BrowseOneFileFillsTheFieldAndSeveralAreAddedAsAddWould) {
    ui.form.localPath = at("A.html");
    // The outer list holds one answer for each time the dialog opens, the inner one the files
    // chosen in it.
    ui.filesAnswers = {{at("b.html")}};
    browseLocalPath(s, ui);
    EXPECT_EQ(ui.calls, (Calls{"readForm", "files All Files (*.*)|*.*||", "showForm"}));
    EXPECT_EQ(ui.dialogFolders, (Entries{dir.file("site")}));  // the folder of the field's path
    // A single file goes into the form's field and waits there for Add; the list stays empty.
    EXPECT_EQ(ui.form.localPath, at("b.html"));
    EXPECT_EQ(s.availableList.count(), 0);

    // Several: each asks once per equal entry, and No leaves out only that file.
    fill(s.availableList, {at("b.html"), at("img/logo.png")});
    ui.calls.clear();
    ui.form.localPath = "/gone/x.html";
    ui.filesAnswers = {{at("b.html"), at("img/logo.png"), at("A.html")}};
    // Yes is for b.html and No for logo.png; A.html is new and needs no answer. Unlike addPath, a
    // No does not end the command: A.html is still added and showForm still runs.
    ui.messageAnswers = {MessageBoxResult::Yes, MessageBoxResult::No};
    browseLocalPath(s, ui);
    EXPECT_EQ(ui.calls,
              (Calls{"readForm", "files All Files (*.*)|*.*||", kQuestion, kQuestion, "showForm"}));
    EXPECT_EQ(ui.dialogFolders.back(), "");  // no folder there: the last one used
    EXPECT_EQ(entries(s.availableList),
              (Entries{at("A.html"), at("b.html"), at("b.html"), at("img/logo.png")}));
    EXPECT_EQ(s.localPath, "/gone/x.html");  // the field keeps its text

    // Cancel: nothing added, the field as it was.
    s.modified = 0;
    browseLocalPath(s, ui);
    EXPECT_EQ(s.availableList.count(), 4);
    EXPECT_EQ(s.localPath, "/gone/x.html");
    // Set back to 0 just before, so this shows that even a cancelled dialog marks the session.
    EXPECT_EQ(s.modified, 1);
}

TEST_F(AddManyTest, AddFolderAddsItsFilesSortedAndAsksOnceAboutThoseAlreadyThere) {
    fill(s.availableList, {"/other/z.html"});
    ui.folderAnswers = {ChosenFolder{dir.file("site"), false}};
    addFolder(s, ui);
    EXPECT_EQ(ui.calls, (Calls{"readForm", "folder with hidden", "showForm"}));
    // Subfolders are searched too, hence img/logo.png, while .htaccess stays out because the
    // hidden choice is false.
    EXPECT_EQ(entries(s.availableList),
              (Entries{"/other/z.html", at("A.html"), at("b.html"), at("img/logo.png")}));
    EXPECT_EQ(s.modified, 1);

    struct Case {
        const char* name;
        bool hidden;  // .htaccess too
        int answer;
        std::string question;
        Entries added;  // besides the four above
    };
    // With hidden files the folder gives four, three of them in the list already. No leaves 4 + 1
    // = 5 entries, Yes 4 + 4 = 8, and either way there is one question for the whole folder.
    const Case cases[] = {
        {"No adds only the new one",
         true,
         MessageBoxResult::No,
         folderQuestion("3 of these files are", "them"),
         {at(".htaccess")}},
        {"Yes adds them again",
         true,
         MessageBoxResult::Yes,
         folderQuestion("3 of these files are", "them"),
         {at(".htaccess"), at("A.html"), at("b.html"), at("img/logo.png")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState session;
        ScriptedServices services(session);
        // Starts from the four entries the first part ended with, so both cases see the same three
        // duplicates.
        session.availableList = s.availableList;
        services.folderAnswers = {ChosenFolder{dir.file("site"), c.hidden}};
        services.messageAnswers = {c.answer};
        addFolder(session, services);
        Entries expected = entries(s.availableList);
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        // Uses the list's own comparison, so the expected order cannot drift from it. An unstable
        // sort will do: the entries that tie here are identical strings.
        std::sort(expected.begin(), expected.end(), PathList::lessIgnoringCase);
        EXPECT_EQ(services.calls,
                  (Calls{"readForm", "folder with hidden", c.question, "showForm"}));
        EXPECT_EQ(entries(session.availableList), expected);
    }
}

TEST_F(AddManyTest, AddFolderTellsWhatItCouldNotAdd) {
    writeBytes(dir.path() / "file", "x");
    std::filesystem::create_directories(dir.path() / "hidden-only");
    writeBytes(dir.path() / "hidden-only" / ".x", "x");
    struct Case {
        const char* name;
        std::string folder, message;
    };
    // A path that is missing and one that is a file get the same message; a folder that can be
    // read but yields nothing gets its own.
    const Case cases[] = {
        {"missing", dir.file("missing"),
         "The folder " + dir.file("missing") + " could not be read."},
        {"a file", dir.file("file"), "The folder " + dir.file("file") + " could not be read."},
        {"nothing to add", dir.file("hidden-only"),
         "There are no files to add in the folder " + dir.file("hidden-only") + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState session;
        ScriptedServices services(session);
        services.folderAnswers = {ChosenFolder{c.folder, false}};
        addFolder(session, services);
        EXPECT_EQ(services.messages(), (Entries{c.message}));
        EXPECT_EQ(session.availableList.count(), 0);
        EXPECT_EQ(services.calls.back(), "showForm");
    }

    // Cancel in the folder dialog: nothing at all.
    ui.form.localPath = at("img/logo.png");
    addFolder(s, ui);
    EXPECT_EQ(ui.calls, (Calls{"readForm", "folder with hidden", "showForm"}));
    // The dialog opens in the folder of the path in the field, here img for img/logo.png.
    EXPECT_EQ(ui.dialogFolders, (Entries{at("img")}));
    // A cancel leaves the lists alone but still goes through the form round and marks the session.
    EXPECT_EQ(s.modified, 1);
}

TEST_F(AddManyTest, DroppedFilesAndFoldersGoIntoTheListTheyWereDroppedOn) {
    fill(s.availableList, {at("A.html")});
    fill(s.publishList, {at(".htaccess")});
    // A hidden file dropped by itself is taken; a folder leaves its hidden files out.
    ui.messageAnswers = {MessageBoxResult::No};
    // Duplicates are looked for in the target list: .htaccess is in the publish list and brings
    // the question, A.html is just in the available list and goes in without one.
    addDropped(s, ui, ListBox::Publish, {dir.file("site/img"), at(".htaccess"), at("A.html")});
    EXPECT_EQ(ui.calls, (Calls{"readForm", kQuestion, "showForm"}));
    EXPECT_EQ(entries(s.publishList), (Entries{at(".htaccess"), at("A.html"), at("img/logo.png")}));
    EXPECT_EQ(entries(s.availableList), (Entries{at("A.html")}));

    addDropped(s, ui, ListBox::Available, {dir.file("site")});
    EXPECT_EQ(entries(s.availableList), (Entries{at("A.html"), at("b.html"), at("img/logo.png")}));
    // The folder holds three visible files and one is there already, hence the singular wording.
    // Only the last message is compared because the log still has the question from the first
    // drop.
    EXPECT_EQ(ui.messages().back(),
              "1 of these files is already in the list.\nDo you wish to add it again?");
}

// A folder typed, chosen with Add as One Entry, or dropped with its trailing "/" goes in as
// one entry that stays a folder; a folder dropped without it is added file by file.
TEST_F(AddManyTest, FolderEntriesComeInAsOnePathWithATrailingSlash) {
    const std::string folder = dir.file("site");
    ui.form.localPath = folder;
    addPath(s, ui);
    // The doubled slash has to shrink to one; otherwise this entry would differ from the typed one
    // and no question would come.
    ui.folderAnswers = {ChosenFolder{folder + "//", false}};
    ui.messageAnswers = {MessageBoxResult::Yes};  // it is there already
    addFolderEntry(s, ui);
    EXPECT_EQ(entries(s.availableList), (Entries{folder + "/", folder + "/"}));
    // The field takes over the folder with its slash, although it was typed without one.
    EXPECT_EQ(ui.form.localPath, folder + "/");
    EXPECT_EQ(ui.messages(), (Entries{"That path is already in your list of files.\n"
                                      "Do you wish to add it again?"}));

    addDropped(s, ui, ListBox::Publish, {folder + "/img/", at("b.html")});
    EXPECT_EQ(entries(s.publishList), (Entries{at("b.html"), folder + "/img/"}));
    addDropped(s, ui, ListBox::Publish, {folder + "/img"});
    // The folder entry and the file inside it count as different paths, so both stay and no
    // duplicate question is needed.
    EXPECT_EQ(entries(s.publishList),
              (Entries{at("b.html"), folder + "/img/", at("img/logo.png")}));
}

// A name with a line break would come back from the session file as other entries, or
// as the header that moves every entry after it into the publish list: it is refused on
// every way in, with the count left out, and what could be taken is taken.
TEST_F(AddManyTest, NamesWithALineBreakAreLeftOutEveryWayIn) {
    const std::string lf = at("a\nPUBLISH_LIST_HEADER");
    const std::string cr = at("b\r");
    // The files really exist, so the folder cases meet them while reading the disk and not just as
    // text handed in.
    writeBytes(lf, "x");
    writeBytes(cr, "x");
    const std::string one =
        "1 file was left out: its name holds a line break, which the list "
        "cannot keep.";
    const std::string two =
        "2 files were left out: their names hold a line break, which the "
        "list cannot keep.";
    // What is left of site without .htaccess, which is hidden, and without the two names holding a
    // line break.
    const Entries folderFiles{at("A.html"), at("b.html"), at("img/logo.png")};
    struct Case {
        const char* name;
        // Each case sets up its own answers before running its command, and the commands take
        // different arguments, so a callable hides the difference.
        std::function<void(SessionState&, ScriptedServices&)> command;
        std::string message;
        Entries available, publish;
        std::string field;  // the local path field afterwards
    };
    const Case cases[] = {
        {"typed path",
         [&](SessionState& ss, ScriptedServices& u) {
             u.form.localPath = lf;
             addPath(ss, u);
         },
         one,
         {},
         {},
         lf},
        {"browse one file leaves the field as it was",
         [&](SessionState& ss, ScriptedServices& u) {
             u.form.localPath = "kept";
             u.filesAnswers = {{cr}};
             browseLocalPath(ss, u);
         },
         one,
         {},
         {},
         "kept"},
        {"browse several",
         [&](SessionState& ss, ScriptedServices& u) {
             u.filesAnswers = {{lf, at("A.html"), cr}};
             browseLocalPath(ss, u);
         },
         two,
         {at("A.html")},
         {},
         ""},
        {"add folder",
         [&](SessionState& ss, ScriptedServices& u) {
             u.folderAnswers = {ChosenFolder{dir.file("site"), false}};
             addFolder(ss, u);
         },
         two,
         folderFiles,
         {},
         ""},
        {"drops of files and folders",
         [&](SessionState& ss, ScriptedServices& u) {
             addDropped(ss, u, ListBox::Publish, {dir.file("site"), lf});
         },
         // the file dropped by itself and the same file found in the folder
         "3 files were left out: their names hold a line break, which the list cannot keep.",
         {},
         folderFiles,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState session;
        ScriptedServices services(session);
        c.command(session, services);
        // Exactly one message however many names were refused: the count is gathered over the
        // whole command, so the drop gives one 3 and not a 2 followed by a 1.
        EXPECT_EQ(services.messages(), (Entries{c.message}));
        EXPECT_EQ(entries(session.availableList), c.available);
        EXPECT_EQ(entries(session.publishList), c.publish);
        EXPECT_EQ(services.form.localPath, c.field);
    }
}

}  // namespace
