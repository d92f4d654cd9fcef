// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "tests/gui/GuiFixture.h"
#include "ui/QtModalServices.h"

namespace {

// Drives the form through synthesised clicks and key presses, then checks the outcome in the
// widgets and in the session behind them. Each test calls start() before it touches a widget,
// because the fixture's accessors dereference the program that start() creates. Data goes from the
// session to the widgets with showForm() and back with readForm(). Message boxes and file choices
// come from answers queued in `modal`, which also records what was asked. Where a real dialog
// opens, whenModal() is called first, since the call that opens the dialog does not return until
// it closes.
QStringList rows(QAbstractItemView* list) {
    QStringList all;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        all << list->model()->index(i, 0).data().toString();
    }
    return all;
}

}  // namespace

TEST_F(GuiTest, ListButtonsAddMoveAndReturnPathsThroughRealClicks) {
    start();
    auto* available = child<QAbstractItemView>("availableList");
    auto* publish = child<QAbstractItemView>("publishList");
    // Added in the order b, A, c and expected as A, b, c, so a list that only appended would fail.
    for (const char* path : {"/site/b.html", "/site/A.html", "/site/c.css"}) {
        // type() inserts into what the field already holds; without the clear the second path
        // would be "/site/b.html/site/A.html".
        child<QLineEdit>("localPath")->clear();
        type("localPath", path);
        click("addPath");
    }
    EXPECT_EQ(rows(available), (QStringList{"/site/A.html", "/site/b.html", "/site/c.css"}));
    // Still 1 after three additions: the value is a flag, not a count of changes.
    EXPECT_EQ(session().modified, 1);

    // The same path again asks; No leaves the list as it was.
    modal.messageAnswers = {MessageBoxResult::No};
    // The field still holds "/site/c.css" from the last pass of the loop, so this click offers a
    // path the list already has.
    click("addPath");
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::YesNo);
    EXPECT_EQ(available->model()->rowCount(), 3);

    // Row 1 of A, b, c is b.html, a middle entry, so moving the first or last one by mistake would
    // show.
    selectRow("availableList", 1);
    click("moveSelected");
    EXPECT_EQ(rows(publish), (QStringList{"/site/b.html"}));
    EXPECT_EQ(rows(available), (QStringList{"/site/A.html", "/site/c.css"}));

    // Nothing selected: ">" moves nothing.
    available->clearSelection();
    click("moveSelected");
    EXPECT_EQ(publish->model()->rowCount(), 1);

    click("moveAll");
    EXPECT_EQ(rows(publish), (QStringList{"/site/A.html", "/site/b.html", "/site/c.css"}));
    EXPECT_EQ(available->model()->rowCount(), 0);

    // Rows count in the sorted order, so row 2 is c.css.
    selectRow("publishList", 2);
    click("returnSelected");
    EXPECT_EQ(rows(available), (QStringList{"/site/c.css"}));
    click("returnAll");
    EXPECT_EQ(available->model()->rowCount(), 3);
    EXPECT_EQ(publish->model()->rowCount(), 0);

    selectRow("availableList", 0);
    click("removeAvailable");
    EXPECT_EQ(rows(available), (QStringList{"/site/b.html", "/site/c.css"}));
    click("clearAvailable");
    EXPECT_EQ(available->model()->rowCount(), 0);
    // The session's own list is checked beside the widget's model, so neither can be emptied
    // without the other.
    EXPECT_EQ(session().availableList.count(), 0);

    // A double click on an entry runs nothing.
    type("localPath", "x");
    click("addPath");
    // Counted after the add, so that a message the add itself may raise is not blamed on the
    // double click.
    const int calls = static_cast<int>(modal.messages.size());
    // An item view takes mouse events on its viewport, and visualRect() is in viewport coordinates
    // too.
    QTest::mouseDClick(available->viewport(), Qt::LeftButton, {},
                       available->visualRect(available->model()->index(0, 0)).center());
    EXPECT_EQ(available->model()->rowCount(), 1);
    EXPECT_EQ(static_cast<int>(modal.messages.size()), calls);
}

TEST_F(GuiTest, EnterInAFieldAddsThePathAndEnterOnAButtonPressesIt) {
    start();
    // Whichever of these fields has the focus, Enter adds the path in localPath, not the text of
    // the focused field.
    for (const char* field : {"localPath", "serverName", "publishTo"}) {
        SCOPED_TRACE(field);
        // Emptied on each pass; otherwise the second field would add a path already listed, and
        // the count would not be 1.
        session().availableList.clear();
        child<QLineEdit>("localPath")->setText("/site/index.html");
        child<QLineEdit>(field)->setFocus();
        QTest::keyClick(child<QLineEdit>(field), Qt::Key_Return);
        EXPECT_EQ(session().availableList.count(), 1);
    }
    // The Enter key of the number pad has a key code of its own. The path is listed already, and
    // with no answer scripted the duplicate goes in, so the count goes from 1 to 2.
    QTest::keyClick(child<QLineEdit>("publishTo"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(session().availableList.count(), 2);
    // Back to one entry, so that an add set off by Return in the status window would show as 2.
    session().availableList.removeAt(1);
    // The status window takes Enter itself.
    auto* status = child<QPlainTextEdit>("status");
    status->setFocus();
    QTest::keyClick(status, Qt::Key_Return);
    EXPECT_EQ(session().availableList.count(), 1);
    selectRow("availableList", 0);
    auto* remove = child<QPushButton>("removeAvailable");
    // The focus is set without a click, so only the key can press the button. The count tells the
    // outcomes apart: 0 if the button was pressed, 2 if Return added the path instead.
    remove->setFocus();
    QTest::keyClick(remove, Qt::Key_Return);
    EXPECT_EQ(session().availableList.count(), 0);
}

// Paths typed one after another, each followed by Enter, go in as they were typed: the
// path added stays in the field, selected, and the next one replaces it.
TEST_F(GuiTest, PathsTypedOneAfterAnotherEachGoInWhole) {
    start();
    auto* field = child<QLineEdit>("localPath");
    field->setFocus();
    for (const char* path : {"/srv/site/index.html", "/srv/site/about.html"}) {
        QTest::keyClicks(field, path);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), path);
        EXPECT_EQ(field->selectedText(), path);
    }
    ASSERT_EQ(session().availableList.count(), 2);
    EXPECT_EQ(session().availableList.at(0), "/srv/site/about.html");  // the list is sorted
    EXPECT_EQ(session().availableList.at(1), "/srv/site/index.html");
}

// One key press in a list that has entries but no selection. `selected` is the row expected
// afterwards, counted from 0, so End on three entries gives 2.
struct FirstKeyCase {
    const char* name;
    int entries;
    Qt::Key key;
    int selected;
};
// GoogleTest finds this overload through the argument's type and prints the name; without it a
// failure would show the bytes of the struct.
void PrintTo(const FirstKeyCase& c, std::ostream* os) {
    *os << c.name;
}

// GuiTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FirstSelection : public GuiTest, public ::testing::WithParamInterface<FirstKeyCase> {};

// A list with entries and nothing selected: the key selects, also where Qt would leave the
// current entry where it is, so a keyboard alone can pick the entry a button moves.
TEST_P(FirstSelection, AKeyInAListWithoutSelectionSelectsAnEntry) {
    const FirstKeyCase& c = GetParam();
    start();
    for (const char* name : {"availableList", "publishList"}) {
        SCOPED_TRACE(name);
        // A reference, so that the entries go into the session's own list. The widget follows that
        // list without a call to showForm().
        PathList& paths =
            std::string(name) == "availableList" ? session().availableList : session().publishList;
        for (int i = 0; i < c.entries; ++i) {
            paths.add("/site/" + std::to_string(i) + ".html");
        }
        auto* list = child<QAbstractItemView>(name);
        // Focus can make the first entry current without selecting it. Home or Up then has nowhere
        // to move, which is the case where the key has to select by itself.
        list->setFocus();
        QTest::keyClick(list, c.key);
        const QModelIndexList selected = list->selectionModel()->selectedIndexes();
        // Stops here on an empty selection, since the next line reads element 0.
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected[0].row(), c.selected);

        // With no current entry either, the same.
        list->selectionModel()->clear();
        QTest::keyClick(list, c.key);
        ASSERT_EQ(list->selectionModel()->selectedIndexes().size(), 1);
        EXPECT_EQ(list->selectionModel()->selectedIndexes()[0].row(), c.selected);
    }
    // What the keyboard selected is what ">" moves.
    click("moveSelected");
    // Both lists were filled with the same paths, so the moved entry is a duplicate and still
    // counts: 3 entries become 4.
    EXPECT_EQ(session().publishList.count(), c.entries + 1);
}

// The one-entry cases are those where no key can change the current row. The last argument turns
// the `name` field into the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Keys, FirstSelection,
                         ::testing::Values(FirstKeyCase{"HomeOnOne", 1, Qt::Key_Home, 0},
                                           FirstKeyCase{"DownOnOne", 1, Qt::Key_Down, 0},
                                           FirstKeyCase{"UpOnOne", 1, Qt::Key_Up, 0},
                                           FirstKeyCase{"HomeOnThree", 3, Qt::Key_Home, 0},
                                           FirstKeyCase{"EndOnThree", 3, Qt::Key_End, 2},
                                           FirstKeyCase{"UpOnThree", 3, Qt::Key_Up, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// As in a dialog: a focused push button looks like the default, else ">" does, and a
// message box taking the focus away changes neither.
TEST_F(GuiTest, TheDefaultButtonKeepsItsLookAfterAMessageBox) {
    start();
    auto* add = child<QPushButton>("addPath");
    auto* remove = child<QPushButton>("removeAvailable");
    EXPECT_TRUE(add->isDefault());
    type("localPath", "/site/a.html");
    click("addPath");
    // The rest of the test means nothing unless Add has the focus before the box takes it.
    ASSERT_EQ(QApplication::focusWidget(), add);

    // A real box (not the scripted one), so that the focus really leaves the form.
    QtModalServices boxes;
    boxes.setMainWindow(&frame());
    // Queued before messageBox(), which blocks until the box closes; the callback runs inside the
    // box's event loop and closes it.
    whenModal([](QWidget* box) { qobject_cast<QDialog*>(box)->accept(); });
    boxes.messageBox("A message.", MessageBoxType::Ok);
    EXPECT_TRUE(add->isDefault());

    // The box took the activation, and a widget gets the real keyboard focus only in the active
    // window, so the form must be active before setFocus().
    frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame()));
    remove->setFocus();
    EXPECT_TRUE(remove->isDefault());
    EXPECT_FALSE(add->isDefault());
    // A field is no push button, so the default look goes back from Remove to Add.
    child<QLineEdit>("serverName")->setFocus();
    EXPECT_TRUE(add->isDefault());
    EXPECT_FALSE(remove->isDefault());
}

TEST_F(GuiTest, TabVisitsTheControlsInTheFormsOrder) {
    start();
    // The first name is repeated at the end to check that Tab wraps round: 19 names, 18 key
    // presses. The status window is not among the stops.
    const QStringList order{"serverName",     "userName",      "password",     "localPath",
                            "browse",         "addFolder",     "addPath",      "removeAvailable",
                            "clearAvailable", "availableList", "moveSelected", "moveAll",
                            "returnSelected", "returnAll",     "clearStatus",  "publishList",
                            "publishTo",      "savePassword",  "serverName"};
    child<QWidget>("serverName")->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < order.size(); ++i) {
        // The key goes to whatever has the focus now, so each step starts where the last one
        // landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, order);
}

TEST_F(GuiTest, PasswordShowsMaskedAndTheFieldsReadBackExactly) {
    start();
    auto* password = child<QLineEdit>("password");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    type("password", "s3cret");
    EXPECT_EQ(password->displayText(), "******");  // asterisks, not the style's dots
    view().readForm();
    EXPECT_EQ(session().password, "s3cret");

    // What showForm set comes back byte for byte, a transcript's CR LF and bytes that are
    // no UTF-8 included; the status window shows plain lines.
    session().serverName = "caf\xe9.example";
    session().transcript = "Connection Established\r\nCurrent Directory /\r\n";
    view().showForm();
    view().readForm();
    EXPECT_EQ(session().serverName, "caf\xe9.example");
    // The widget's text has lost the CRs, so a readForm() that rebuilt the transcript from the
    // widget would fail here.
    EXPECT_EQ(session().transcript, "Connection Established\r\nCurrent Directory /\r\n");
    EXPECT_EQ(child<QPlainTextEdit>("status")->toPlainText(),
              "Connection Established\nCurrent Directory /\n");

    // A longer transcript appends its tail to what is shown.
    session().transcript += "Connection Closed\r\n";
    view().showForm();
    EXPECT_EQ(child<QPlainTextEdit>("status")->toPlainText(),
              "Connection Established\nCurrent Directory /\nConnection Closed\n");
    // This text does not continue what is shown, so it must replace the window's content instead
    // of being added to it.
    session().transcript = "Other\r\n";
    view().showForm();
    EXPECT_EQ(child<QPlainTextEdit>("status")->toPlainText(), "Other\n");
    EXPECT_TRUE(child<QPlainTextEdit>("status")->isReadOnly());
}

TEST_F(GuiTest, BrowsePutsTheChosenPathInTheFieldAndCancelKeepsIt) {
    start();
    type("localPath", "typed");
    // One answer for two Browse clicks: the first uses it up, and the second, finding none, counts
    // as cancelled.
    modal.fileAnswers = {"/home/me/site/index.html"};
    click("browse");
    ASSERT_EQ(modal.files.size(), 1u);
    EXPECT_EQ(modal.files[0].style, FileDialogStyle::Open);
    // Label and pattern are separated by a bar, and two bars end the list.
    EXPECT_EQ(modal.files[0].filter, "All Files (*.*)|*.*||");
    EXPECT_FALSE(modal.files[0].defaultExt.has_value());
    EXPECT_EQ(child<QLineEdit>("localPath")->text(), "/home/me/site/index.html");
    // Browse only fills the field; the path enters the list when it is added.
    EXPECT_EQ(session().availableList.count(), 0);

    // Reset so that the last check shows a cancelled Browse setting the flag as well.
    session().modified = 0;
    click("browse");  // cancelled
    EXPECT_EQ(child<QLineEdit>("localPath")->text(), "/home/me/site/index.html");
    EXPECT_EQ(session().modified, 1);
}

TEST_F(GuiTest, ClearStatusWindowEmptiesTheWindowAndTheBarAndLeavesModified) {
    start();
    session().transcript = "Connection Closed\r\n";
    view().showForm();
    view().setProgressRange(4);
    // Not zero, so that the 0 read after the click can only come from clearing.
    view().setProgressPos(3);
    session().modified = 0;
    click("clearStatus");
    EXPECT_EQ(child<QPlainTextEdit>("status")->toPlainText(), "");
    EXPECT_EQ(session().transcript, "");
    EXPECT_EQ(child<QProgressBar>("progress")->value(), 0);
    EXPECT_EQ(session().modified, 0);
}

TEST_F(GuiTest, UserEditsMarkTheSessionChanged) {
    start();
    EXPECT_EQ(session().modified, 0);
    type("userName", "w");
    EXPECT_EQ(session().modified, 1);

    session().modified = 0;
    QTest::mouseClick(child<QCheckBox>("savePassword"), Qt::LeftButton);
    EXPECT_TRUE(child<QCheckBox>("savePassword")->isChecked());
    EXPECT_EQ(session().modified, 1);

    // What the program shows is no edit.
    session().modified = 0;
    session().serverName = "shown";
    // QLineEdit emits textChanged for setText() too, but textEdited only for the user's input; a
    // form that took the first for an edit would set the flag here.
    view().showForm();
    EXPECT_EQ(session().modified, 0);
}

TEST_F(GuiTest, ClipboardAndUndoKeysWorkInTheFields) {
    start();
    QApplication::clipboard()->setText("pasted.example.org");
    auto* server = child<QLineEdit>("serverName");
    server->setFocus();
    QTest::keyClick(server, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(server->text(), "pasted.example.org");
    // The paste is one undo step, so a single Ctrl+Z empties the field.
    QTest::keyClick(server, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(server->text(), "");
    type("password", "abc");
    auto* password = child<QLineEdit>("password");
    // The clipboard still holds the text set above, and the cursor stands after "abc", so the
    // paste is appended. text() gives the real characters even though the field shows a mask.
    QTest::keyClick(password, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(password->text(), "abcpasted.example.org");
}

TEST_F(GuiTest, ProgressBarTakesTheWholeCount) {
    start();
    auto* bar = child<QProgressBar>("progress");
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    // The range goes first: QProgressBar ignores a value above its maximum, so with 100 still in
    // force 65535 would be dropped. 65536 does not fit in 16 bits and would be cut to 0 there.
    view().setProgressRange(65536);
    view().setProgressPos(65535);
    EXPECT_EQ(view().progressRange(), 65536);
    EXPECT_EQ(bar->maximum(), 65536);
    EXPECT_EQ(bar->value(), 65535);
    // An empty range shows an empty bar, not Qt's busy indicator.
    view().setProgressRange(0);
    view().setProgressPos(0);
    EXPECT_EQ(bar->value(), 0);
    // QProgressBar turns into the busy indicator when minimum and maximum are both 0, so the
    // maximum has to stay above 0.
    EXPECT_GT(bar->maximum(), 0);
}

// One pass through the Log Files dialog: the two flags choose the steps, and the last three fields
// are the session's values expected once it has closed.
struct LogFilesCase {
    const char* name;
    bool browse;           // Browse, with a file chosen
    bool ok;               // OK, else Cancel
    const char* expected;  // the session's log file afterwards
    int resetLog;
    int modified;
};
void PrintTo(const LogFilesCase& c, std::ostream* os) {
    *os << c.name;
}

class LogFiles : public GuiTest, public ::testing::WithParamInterface<LogFilesCase> {};

// The callback works inside the dialog while menu() is blocked, so the locals it captures by
// reference are still alive. The checks after menu() see the session as the dialog left it.
TEST_P(LogFiles, ConfirmedOptionsReachTheSession) {
    const LogFilesCase& c = GetParam();
    start();
    session().logFilePath = "/old.log";
    QString shownPath;
    // Starts as true, the opposite of what is expected, so the check fails if the callback did not
    // run.
    bool shownChecked = true;
    modal.fileAnswers = {"/chosen/publish.log"};
    whenModal([&](QWidget* dialog) {
        auto* path = dialog->findChild<QLineEdit*>("logFilePath");
        auto* reset = dialog->findChild<QCheckBox*>("resetEachSession");
        shownPath = path->text();
        shownChecked = reset->isChecked();
        // Selected so that typing replaces the old path; otherwise the field could end up with
        // both paths in it.
        path->selectAll();
        QTest::keyClicks(path, "/typed.log");
        // The box opens unticked, so one click ticks it; OK then gives resetLog 1, while Cancel
        // leaves 0.
        QTest::mouseClick(reset, Qt::LeftButton);
        shoot(*dialog, "logfiles.png");
        if (c.browse) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("browse"), Qt::LeftButton);
            EXPECT_EQ(path->text(), "/chosen/publish.log");
            EXPECT_TRUE(reset->isChecked());  // Browse keeps the box as it was ticked
        }
        // Either button closes the dialog, and that lets menu() return.
        QTest::mouseClick(dialog->findChild<QPushButton*>(c.ok ? "ok" : "cancel"), Qt::LeftButton);
    });
    menu("&Log Files");
    EXPECT_EQ(shownPath, "/old.log");
    EXPECT_FALSE(shownChecked);
    EXPECT_EQ(session().logFilePath, c.expected);
    EXPECT_EQ(session().resetLog, c.resetLog);
    EXPECT_EQ(session().modified, c.modified);
}

// All four pairings of Browse and OK. The Cancel rows keep "/old.log" and both zeros, even after a
// file was chosen.
INSTANTIATE_TEST_SUITE_P(
    Dialog, LogFiles,
    ::testing::Values(LogFilesCase{"TypedThenOk", false, true, "/typed.log", 1, 1},
                      LogFilesCase{"TypedThenCancel", false, false, "/old.log", 0, 0},
                      LogFilesCase{"BrowseThenOk", true, true, "/chosen/publish.log", 1, 1},
                      LogFilesCase{"BrowseThenCancel", true, false, "/old.log", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// No file answer is queued, so Browse inside the dialog comes back as cancelled.
TEST_F(GuiTest, LogFilesBrowseCancelledKeepsTheTypedPath) {
    start();
    QString afterBrowse;
    whenModal([&](QWidget* dialog) {
        auto* path = dialog->findChild<QLineEdit*>("logFilePath");
        QTest::keyClicks(path, "/typed.log");
        QTest::mouseClick(dialog->findChild<QPushButton*>("browse"), Qt::LeftButton);
        // Copied while the dialog is open, for the check made after it has closed.
        afterBrowse = path->text();
        QTest::keyClick(path, Qt::Key_Return);  // Enter in the field presses OK
    });
    menu("&Log Files");
    EXPECT_EQ(afterBrowse, "/typed.log");
    EXPECT_EQ(session().logFilePath, "/typed.log");
}
