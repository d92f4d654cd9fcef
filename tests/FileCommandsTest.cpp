// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/FileCommands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "session/SessionFile.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace {

using Calls = std::vector<std::string>;
using namespace MessageBoxResult;

// Pairs of a label and a pattern parted by bars, with a double bar at the end. These constants
// spell calls just as ScriptedServices records them, so the tests can compare whole lists.
const std::string kFilter = "Quarvel Files (*.wu)|*.wu|All Files (*.*)|*.*||";
const std::string kOpenDialog = "file open wu *.wu " + kFilter;
const std::string kSaveDialog = "file save wu *.wu " + kFilter;
const std::string kQuestion = "message " + std::to_string(MessageBoxType::YesNoCancel) +
                              " Do you wish to save the current settings?";

// The record of a message box with only an OK button.
std::string okMessage(const std::string& text) {
    return "message " + std::to_string(MessageBoxType::Ok) + " " + text;
}

// A session file as stored, with CRLF line ends. The tests rely on www becoming the publish
// directory, TRUE becoming resetLog 1, PASSWORD NOT SAVED giving savePassword 0, and each header
// starting a list of one file here.
const std::string kSessionBytes =
    "ftp.example.com\r\nalice\r\nPASSWORD NOT SAVED\r\n/home/alice/site/a.htm\r\nwww\r\n"
    "/tmp/pub.log\r\nTRUE\r\nWEB_FILE_HEADER\r\n/home/alice/site/b.htm\r\n"
    "PUBLISH_LIST_HEADER\r\n/home/alice/site/c.htm\r\n";

// Members are built in the order they stand: the protector needs a path from dir, and ui is bound
// to s, so reading or showing the form works on the same session that the commands get.
class FileCommandsTest : public testing::Test {
protected:
    TempDir dir;
    PasswordProtector protector{dir.file("keys")};
    SessionState s;
    ScriptedServices ui{s};

    // A session with something in every field, shown in the form, and changed.
    void fillSession() {
        // The form's fields reach the session through readForm, the rest are set directly.
        // Clearing the calls at the end lets each test compare only what its command does. The
        // session path is not set here.
        ui.form = {"pw", "/x/local", "server", "transcript\r\n", "user", "remote", 1};
        ui.readForm();
        s.logFilePath = "/x/log";
        s.resetLog = 1;
        s.availableList.add("/x/a");
        s.publishList.add("/x/p");
        s.modified = 1;
        ui.calls.clear();
    }
    // savePassword and modified are left out on purpose of the comparison: New keeps the first,
    // and the tests check the second by itself.
    bool isEmptySession() const {
        return s.serverName.empty() && s.userName.empty() && s.password.empty() &&
               s.localPath.empty() && s.transcript.empty() && s.publishDirectory.empty() &&
               s.logFilePath.empty() && s.resetLog == 0 && s.availableList.count() == 0 &&
               s.publishList.count() == 0 && s.sessionPath.empty();
    }
};

// With modified at 0 there is no question, and the session is emptied at once. savePassword
// outlives that, so the new session starts with the same choice.
TEST_F(FileCommandsTest, NewWithoutChangesAsksNothingAndKeepsSavePassword) {
    fillSession();
    s.modified = 0;
    newSession(s, ui, protector);
    EXPECT_EQ(ui.calls, (Calls{"title Quarvel v3.11", "showForm"}));
    EXPECT_TRUE(isEmptySession());
    EXPECT_EQ(s.savePassword, 1);
    EXPECT_EQ(ui.form.serverName, "");
}

// The question is the only call, so neither the title nor the form is touched after Cancel.
TEST_F(FileCommandsTest, NewCancelledChangesNothing) {
    fillSession();
    s.sessionPath = dir.file("a.wu");
    ui.messageAnswers = {Cancel};
    newSession(s, ui, protector);
    EXPECT_EQ(ui.calls, Calls{kQuestion});
    EXPECT_EQ(s.serverName, "server");
    EXPECT_EQ(s.availableList.count(), 1);
    EXPECT_EQ(s.sessionPath, dir.file("a.wu"));
    EXPECT_EQ(s.modified, 1);
}

// There is no session path, so Yes leads to Save As. No file answer is queued, which cancels the
// dialog, and the session is emptied all the same.
TEST_F(FileCommandsTest, NewYesWithoutFileRunsSaveAsAndEmptiesEvenWhenItIsCancelled) {
    fillSession();
    ui.messageAnswers = {Yes};
    newSession(s, ui, protector);
    EXPECT_EQ(ui.calls, (Calls{kQuestion, kSaveDialog, "title Quarvel v3.11", "showForm"}));
    EXPECT_TRUE(isEmptySession());
    EXPECT_EQ(s.modified, 0);
}

// The title and the form are each set twice: first by the save, with the file's path, then by the
// emptying, without it.
TEST_F(FileCommandsTest, NewYesSavesToTheSessionFileFirst) {
    fillSession();
    s.sessionPath = dir.file("a.wu");
    ui.messageAnswers = {Yes};
    newSession(s, ui, protector);
    EXPECT_EQ(ui.calls, (Calls{kQuestion, "readForm", "title Quarvel v3.11 - " + dir.file("a.wu"),
                               "showForm", "title Quarvel v3.11", "showForm"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.wu")));
    EXPECT_TRUE(isEmptySession());
}

TEST_F(FileCommandsTest, NewYesWhenTheFileCannotBeWrittenStillEmpties) {
    fillSession();
    // The folder named missing is never made, so opening a file in it for writing fails.
    s.sessionPath = dir.file("missing/a.wu");
    ui.messageAnswers = {Yes};
    newSession(s, ui, protector);
    // The form is read before the file is opened, and the failed save adds a message but no title.
    // The one title here comes from the emptying.
    EXPECT_EQ(ui.calls, (Calls{kQuestion, "readForm",
                               okMessage("Unable to open file. " + dir.file("missing/a.wu")),
                               "title Quarvel v3.11", "showForm"}));
    EXPECT_TRUE(isEmptySession());
}

// The dialog comes before the question about changes, so cancelling it ends the command without
// asking, although the session is modified.
TEST_F(FileCommandsTest, OpenCancelledAsksNothing) {
    fillSession();
    openSession(s, ui, protector);
    EXPECT_EQ(ui.calls, Calls{kOpenDialog});
    EXPECT_EQ(s.serverName, "server");
    EXPECT_EQ(s.modified, 1);
}

TEST_F(FileCommandsTest, OpenLoadsTheFileWithAnEmptyStatusWindow) {
    writeBytes(dir.file("s.wu"), kSessionBytes);
    fillSession();
    ui.messageAnswers = {No};
    ui.fileAnswers = {dir.file("s.wu")};
    openSession(s, ui, protector);
    // The first title and showForm come from emptying the old session after No, the second pair
    // from showing the loaded one.
    EXPECT_EQ(ui.calls, (Calls{kOpenDialog, kQuestion, "title Quarvel v3.11", "showForm",
                               "title Quarvel v3.11 - " + dir.file("s.wu"), "showForm"}));
    EXPECT_EQ(s.serverName, "ftp.example.com");
    EXPECT_EQ(s.publishDirectory, "www");
    EXPECT_EQ(s.resetLog, 1);
    EXPECT_EQ(s.savePassword, 0);
    // fillSession had put one file in this list. A count of 1 shows that it was dropped before the
    // file's own entry was added.
    EXPECT_EQ(s.availableList.count(), 1);
    EXPECT_EQ(s.publishList.at(0), "/home/alice/site/c.htm");
    EXPECT_EQ(s.transcript, "");
    EXPECT_EQ(ui.form.transcript, "");
    EXPECT_EQ(s.modified, 0);
    EXPECT_EQ(s.sessionPath, dir.file("s.wu"));
}

// Cancel at this question does not stop the opening; it skips the emptying. Each list then holds
// its old entry and the file's, 1 + 1 = 2, while single fields such as the server are replaced,
// and modified stays 1.
TEST_F(FileCommandsTest, OpenWithTheQuestionCancelledMergesIntoTheSession) {
    writeBytes(dir.file("s.wu"), kSessionBytes);
    fillSession();
    ui.messageAnswers = {Cancel};
    ui.fileAnswers = {dir.file("s.wu")};
    openSession(s, ui, protector);
    EXPECT_EQ(s.availableList.count(), 2);
    EXPECT_EQ(s.publishList.count(), 2);
    EXPECT_EQ(s.serverName, "ftp.example.com");
    EXPECT_EQ(s.transcript, "");
    EXPECT_EQ(s.modified, 1);
}

// The session is emptied before the file is tried, so a failure leaves it empty. The path is kept
// even so, but the title does not show it until a save succeeds.
TEST_F(FileCommandsTest, OpenOfAMissingFileLeavesAnEmptySessionThatSaveCreates) {
    ui.fileAnswers = {dir.file("new.wu")};
    openSession(s, ui, protector);
    EXPECT_EQ(ui.calls, (Calls{kOpenDialog, "title Quarvel v3.11", "showForm",
                               okMessage("Unable to open file " + dir.file("new.wu") + ".")}));
    EXPECT_TRUE(s.serverName.empty());
    EXPECT_EQ(s.sessionPath, dir.file("new.wu"));
    EXPECT_EQ(s.modified, 0);

    ui.form.serverName = "typed after";
    ui.calls.clear();
    saveSession(s, ui, protector);  // no dialog: the path is known
    EXPECT_EQ(ui.calls,
              (Calls{"readForm", "title Quarvel v3.11 - " + dir.file("new.wu"), "showForm"}));
    // "typed after" has 11 characters and its CRLF 2 more, which makes the 13 bytes compared. The
    // server name is the first line of the file.
    EXPECT_EQ(readBytes(dir.file("new.wu")).substr(0, 13), "typed after\r\n");
}

// The form is read only once the dialog has given a path, so a cancelled Save As leaves the
// session as it was.
TEST_F(FileCommandsTest, SaveWithoutAFileIsSaveAs) {
    fillSession();
    ui.fileAnswers = {dir.file("chosen.wu")};
    saveSession(s, ui, protector);
    EXPECT_EQ(ui.calls, (Calls{kSaveDialog, "readForm",
                               "title Quarvel v3.11 - " + dir.file("chosen.wu"), "showForm"}));
    EXPECT_EQ(s.sessionPath, dir.file("chosen.wu"));
    EXPECT_EQ(s.modified, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("chosen.wu")));
}

TEST_F(FileCommandsTest, SaveAsCancelledChangesNothing) {
    fillSession();
    s.sessionPath = dir.file("a.wu");
    saveSessionAs(s, ui, protector);
    EXPECT_EQ(ui.calls, Calls{kSaveDialog});
    EXPECT_EQ(s.sessionPath, dir.file("a.wu"));
    EXPECT_EQ(s.modified, 1);
}

// Save and Save As treat a failure alike: the message appears, modified goes to 0 and the session
// takes the target path, while the title keeps the old one.
TEST_F(FileCommandsTest, SaveToAFileThatCannotBeCreatedStillClearsModified) {
    for (bool saveAs : {false, true}) {
        SCOPED_TRACE(saveAs ? "Save As" : "Save");
        // Needed in each round, since both share s and ui: it sets modified back to 1 and clears
        // the calls, so that messages() holds one message and not two.
        fillSession();
        s.sessionPath = dir.file("old.wu");
        ui.title = "Quarvel v3.11 - " + dir.file("old.wu");
        const std::string target = dir.file("missing/new.wu");
        if (saveAs) {
            ui.fileAnswers = {target};
            saveSessionAs(s, ui, protector);
        } else {
            s.sessionPath = target;
            saveSession(s, ui, protector);
        }
        EXPECT_EQ(ui.messages(), Calls{"Unable to open file. " + target});
        EXPECT_EQ(s.modified, 0);
        EXPECT_EQ(s.sessionPath, target);
        EXPECT_EQ(ui.title, "Quarvel v3.11 - " + dir.file("old.wu"));
    }
}

// True lets the window close. After Yes that takes a finished save: a file that cannot be opened
// or a cancelled Save As gives false and leaves modified at 1, unlike a plain Save that fails.
TEST_F(FileCommandsTest, ClosingMayGoOnOnlyWhenNothingIsLost) {
    struct Case {
        const char* name;
        int modified;
        std::deque<int> answers;
        std::string path;  // the session's file; "" has Save As cancel its dialog
        bool mayClose;
        int modifiedAfter;
    };
    const std::string good = dir.file("close.wu");
    const std::string bad = dir.file("missing/close.wu");
    const Case cases[] = {
        {"unchanged asks nothing", 0, {}, good, true, 0},
        {"No", 1, {No}, good, true, 1},
        {"Cancel", 1, {Cancel}, good, false, 1},
        {"Yes saves", 1, {Yes}, good, true, 0},
        {"Yes, file cannot be opened", 1, {Yes}, bad, false, 1},
        {"Yes, Save As cancelled", 1, {Yes}, "", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own session and services, so answers and calls do not carry over to
        // the next.
        SessionState session;
        ScriptedServices services(session);
        session.modified = c.modified;
        session.sessionPath = c.path;
        services.messageAnswers = c.answers;
        EXPECT_EQ(saveChangesBeforeClosing(session, services, protector), c.mayClose);
        EXPECT_EQ(session.modified, c.modifiedAfter);
        // Each queued answer stands for one question, and the unusable path adds one error
        // message: Yes with the bad path gives 1 + 1 = 2, and the unchanged session gives 0.
        EXPECT_EQ(services.messages().size(), c.answers.size() + (c.path == bad ? 1 : 0));
    }
    EXPECT_TRUE(std::filesystem::exists(good));
}

// A saved password whose key is gone (a copied session file, a lost key file) is said to
// be lost as the session opens, once the form shows it, not at Publish as a missing field.
TEST_F(FileCommandsTest, OpenSaysWhenTheSavedPasswordCannotBeRead) {
    SessionState saved;
    saved.serverName = "ftp.example.com";
    saved.userName = "alice";
    saved.password = "hunter2";
    saved.savePassword = 1;
    // The password is stored under the fixture's key, so what follows can read the same file with
    // another key and then with the right one.
    ASSERT_TRUE(writeSessionFile(saved, dir.file("s.wu"), protector));
    const std::string lost = "message " + std::to_string(MessageBoxType::Ok) +
                             " The saved password could not be read. Please type the password "
                             "again.";

    const PasswordProtector anotherKey(dir.file("other-keys"));
    ui.fileAnswers = {dir.file("s.wu")};
    openSession(s, ui, anotherKey);
    // The message is the last call, after the form is shown. The other fields load as usual and
    // just the password comes back empty.
    EXPECT_EQ(ui.calls, (Calls{kOpenDialog, "title Quarvel v3.11", "showForm",
                               "title Quarvel v3.11 - " + dir.file("s.wu"), "showForm", lost}));
    EXPECT_EQ(s.serverName, "ftp.example.com");
    EXPECT_EQ(s.password, "");

    SessionState atStartUp;
    ScriptedServices startUi(atStartUp);
    openSessionPath(atStartUp, startUi, anotherKey, dir.file("s.wu"));
    EXPECT_EQ(startUi.calls.back(), lost);

    SessionState sameKey;
    ScriptedServices sameUi(sameKey);
    // The counterpart: with the key that wrote the file there is no message and the password
    // returns.
    openSessionPath(sameKey, sameUi, protector, dir.file("s.wu"));
    EXPECT_EQ(sameUi.messages(), Calls{});
    EXPECT_EQ(sameKey.password, "hunter2");
}

TEST_F(FileCommandsTest, StartUpPathIsLoadedWithoutDialogOrQuestion) {
    writeBytes(dir.file("s.wu"), kSessionBytes);
    const auto cwd = std::filesystem::current_path();
    // The path is given relative, so the current directory has to be the one that holds the file.
    // It applies to the whole process and is put back before the checks. The title must then show
    // the full path.
    std::filesystem::current_path(dir.path());
    openSessionPath(s, ui, protector, "s.wu");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ui.title, "Quarvel v3.11 - " + dir.file("s.wu"));
    EXPECT_EQ(s.serverName, "ftp.example.com");
    EXPECT_EQ(ui.messages(), Calls{});

    SessionState other;
    ScriptedServices otherUi(other);
    // A missing file at start-up gives the same message as Open does, and its path is kept for a
    // later save.
    openSessionPath(other, otherUi, protector, dir.file("none.wu"));
    EXPECT_EQ(otherUi.messages(), Calls{"Unable to open file " + dir.file("none.wu") + "."});
    EXPECT_EQ(other.sessionPath, dir.file("none.wu"));
    EXPECT_EQ(otherUi.title, "Quarvel v3.11");
}

}  // namespace
