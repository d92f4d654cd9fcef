// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWhatsThis>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "session/SessionFile.h"
#include "tests/gui/GuiFixture.h"
#include "ui/CAboutDialog.h"
#include "ui/CommandIds.h"
#include "ui/DialogUnits.h"

namespace fs = std::filesystem;

// Drives the real main window through the GuiTest fixture with simulated keys, clicks and drags,
// and checks what a user would see. Each test calls start() before it touches the window; a
// session file to be loaded is written before that. Message boxes and file dialogs are answered
// and recorded by modal, so a test sets its answers before the action and reads the records after
// it. Help requests go to a lambda given to setHelpOpener, whose result says whether the page
// could be shown.
TEST_F(GuiTest, StartsUntitledWithItsWindowToolbarAndMenu) {
    start();
    EXPECT_EQ(frame().windowTitle(), "Untitled - quarvel31");
    EXPECT_EQ(frame().size(), QSize(881, 578));
    // The status bar shows only while a run goes, or while it tells why an upload failed.
    const QStatusBar* status = frame().findChild<QStatusBar*>();
    // Looked up with findChild because QMainWindow::statusBar() would create a bar when there is
    // none.
    EXPECT_TRUE(status == nullptr || status->isHidden());

    QToolBar* bar = frame().toolBar();
    EXPECT_EQ(frame().toolBarArea(bar), Qt::TopToolBarArea);
    EXPECT_TRUE(bar->isMovable());
    EXPECT_TRUE(bar->isFloatable());
    EXPECT_EQ(bar->allowedAreas(), Qt::AllToolBarAreas);
    QStringList tips;
    for (QAction* action : bar->actions()) {
        if (!action->isSeparator()) {
            // Read from the button and not from the action, since this is what shows when the
            // mouse rests on it.
            tips << bar->widgetForAction(action)->toolTip();
        }
    }
    EXPECT_EQ(tips, (QStringList{"New", "Open", "Save", "Publish", "Log Files", "About"}));

    QStringList top;
    for (QAction* action : frame().menuBar()->actions()) {
        // The ▾ marks an entry that opens a menu, so the expected list also says that &Publish is
        // a plain command.
        top << action->text() + (action->menu() ? "▾" : "");
    }
    EXPECT_EQ(top, (QStringList{"&File▾", "&View▾", "&Publish", "&Options▾", "&Help▾"}));

    // The form fits the window: no scroll bars at start-up, and the whole form shows.
    auto& form = view();
    EXPECT_FALSE(form.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(form.verticalScrollBar()->isVisible());
    EXPECT_TRUE(session().availableList.count() == 0 && session().transcript.empty());
    shoot(frame(), "startup.png");
}

TEST_F(GuiTest, FormIsDrawnInTheFontsDialogUnits) {
    start();
    const DialogUnits du(DialogUnits::formFont());
    // The form measures 570 by 296 dialog units, and the form's font decides how many pixels that
    // is, so the expected size is computed and not written down.
    EXPECT_EQ(view().widget()->size(), du.size(570, 296));
    // Smaller than the form, the window scrolls it.
    frame().resize(400, 300);
    // Lets the event loop handle the resize and lay the form out again before the scroll bars are
    // looked at.
    QTest::qWait(20);
    EXPECT_TRUE(view().horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view().verticalScrollBar()->isVisible());
}

TEST_F(GuiTest, ViewToolbarHidesAndShowsTheToolbarWithItsCheckMark) {
    start();
    QAction* toggle = nullptr;
    for (QAction* a : frame().menuBar()->actions()[1]->menu()->actions()) {
        if (a->text() == "&Toolbar") {
            toggle = a;
        }
    }
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    toggle->trigger();
    EXPECT_TRUE(frame().toolBar()->isHidden());
    EXPECT_FALSE(toggle->isChecked());
    toggle->trigger();
    EXPECT_FALSE(frame().toolBar()->isHidden());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(frame().toolBarArea(frame().toolBar()), Qt::TopToolBarArea);
}

TEST_F(GuiTest, AboutBoxShowsTheProductAndClosesWithEnter) {
    start();
    QString caption, product, licence;
    bool closed = false;
    // Set up before the click, because the checks right after the click expect the box to have
    // come and gone.
    whenModal([&](QWidget* box) {
        caption = box->windowTitle();
        if (auto* label = box->findChild<QLabel*>("product")) {
            product = label->text();
        }
        if (auto* label = box->findChild<QLabel*>("licence")) {
            licence = label->text();
        }
        shoot(*box, "about.png");
        QTest::keyClick(box, Qt::Key_Return);
        // Read inside the callback, while the pointer to the box is still good.
        closed = box->isHidden();
    });
    QToolBar* bar = frame().toolBar();
    // About is the last action on the toolbar, in the order the start-up test expects.
    bar->widgetForAction(bar->actions().last())->setFocus();
    QTest::mouseClick(bar->widgetForAction(bar->actions().last()), Qt::LeftButton);
    EXPECT_EQ(caption, "About Quarvel v3.11");
    EXPECT_EQ(product, "Quarvel version 3.11");
    EXPECT_EQ(licence, "Licence: GPL-3.0-or-later");
    EXPECT_TRUE(closed);
}

TEST_F(GuiTest, HelpTopicsAndF1OpenTheHelpPageBesideTheProgram) {
    start();
    QStringList opened;
    frame().setHelpOpener([&](const QString& path, const QString&) {
        opened << path;
        // True means the page was shown; that is why no message box may appear in this test.
        return true;
    });
    menu("&Help Topics");
    QTest::keyClick(&frame(), Qt::Key_F1);
    // One call comes from the menu item and one from F1. The test stops here on another number,
    // since both entries are read next.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].endsWith("/quarvel31.html"));
    EXPECT_TRUE(modal.messages.empty());
}

// One way to answer the save question and what must follow from it: the button pressed, whether
// the file dialog then gives a path, and the two results. YesSaved answers Yes and gives a path,
// so the window closes and the file exists.
struct CloseCase {
    const char* name;
    int answer;
    bool saveChosen;
    bool staysOpen;
    bool fileWritten;
};
// GoogleTest finds this by the argument's type and prints the case by its name when a test fails,
// instead of as raw bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseQuestion : public GuiTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQuestion, ClosingAModifiedSessionAsksWhetherToSave) {
    const CloseCase& c = GetParam();
    start();
    type("serverName", "ftp.example.org");  // typing alone marks the session changed
    const std::string path = files.file("kept.wu");
    modal.messageAnswers = {c.answer};
    // With no path in the script the file dialog counts as cancelled, which is what
    // YesSaveAsCancelled relies on.
    if (c.saveChosen) {
        modal.fileAnswers = {path};
    }
    frame().close();
    // Exactly one question must have been asked, and the test stops otherwise, because messages[0]
    // is read next.
    ASSERT_EQ(modal.texts(), std::vector<std::string>{"Do you wish to save the current settings?"});
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::YesNoCancel);
    // Cancel keeps the window open, and so does Yes followed by a cancelled Save As, as the
    // settings would otherwise be lost. No and a finished save let it close.
    EXPECT_EQ(frame().isVisible(), c.staysOpen);
    EXPECT_EQ(std::filesystem::exists(path), c.fileWritten);
    // Finding the typed name in the file shows that the field's text reached the session before it
    // was saved.
    if (c.fileWritten) {
        EXPECT_NE(readBytes(path).find("ftp.example.org"), std::string::npos);
    }
}

// After the name come answer, saveChosen, staysOpen and fileWritten, in that order. The lambda
// makes the name the end of the test's own name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, CloseQuestion,
    ::testing::Values(CloseCase{"Cancel", MessageBoxResult::Cancel, false, true, false},
                      CloseCase{"No", MessageBoxResult::No, false, false, false},
                      CloseCase{"YesSaved", MessageBoxResult::Yes, true, false, true},
                      CloseCase{"YesSaveAsCancelled", MessageBoxResult::Yes, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, ExitWithAnUnchangedSessionAsksNothing) {
    start();
    menu("E&xit");
    EXPECT_FALSE(frame().isVisible());
    // An unexpected question would get OK from the empty script and the window might still close,
    // so the record is what shows that none was asked.
    EXPECT_TRUE(modal.messages.empty());
}

TEST_F(GuiTest, ASessionNamedOnTheCommandLineIsLoaded) {
    SessionState saved;
    saved.serverName = "127.0.0.1";
    saved.userName = "web";
    saved.publishDirectory = "site";
    saved.availableList.add("/srv/a.html");
    saved.publishList.add("/srv/b.html");
    const std::string path = files.file("site.wu");
    // The password protector works from the fixture's key folder, which keeps the test's keys
    // apart from the user's own.
    ASSERT_TRUE(writeSessionFile(saved, path, PasswordProtector(keys.path().string())));

    start({path});
    EXPECT_EQ(frame().windowTitle().toStdString(), "Quarvel v3.11 - " + path);
    EXPECT_EQ(child<QLineEdit>("serverName")->text(), "127.0.0.1");
    EXPECT_EQ(child<QLineEdit>("publishTo")->text(), "site");
    EXPECT_EQ(child<QAbstractItemView>("availableList")->model()->rowCount(), 1);
    EXPECT_EQ(child<QAbstractItemView>("publishList")->model()->rowCount(), 1);
    EXPECT_EQ(session().sessionPath, path);
    EXPECT_TRUE(modal.messages.empty());
}

// The log path sits in the Log Files dialog, out of sight: opening a session that names
// one says so on the status bar, once, and a session without one clears it.
TEST_F(GuiTest, OpeningASessionThatWritesALogSaysWhereOnTheStatusBar) {
    SessionState saved;
    saved.serverName = "127.0.0.1";
    saved.logFilePath = files.file("publish.log");
    const std::string path = files.file("site.wu");
    ASSERT_TRUE(writeSessionFile(saved, path, PasswordProtector(keys.path().string())));
    saved.logFilePath.clear();
    const std::string quiet = files.file("quiet.wu");
    ASSERT_TRUE(writeSessionFile(saved, quiet, PasswordProtector(keys.path().string())));

    start({path});
    auto* note = child<QLabel>("runNotice");
    EXPECT_EQ(note->text().toStdString(),
              "This session writes its log to " + files.file("publish.log"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(modal.messages.empty());

    view().openPath(quiet);
    EXPECT_TRUE(note->text().isEmpty());
    EXPECT_FALSE(child<QStatusBar>("runStatus")->isVisible());
}

TEST_F(GuiTest, AMissingSessionFileOnTheCommandLineLeavesAnEmptySessionWithItsPath) {
    const std::string path = files.file("missing.wu");
    start({path});
    EXPECT_EQ(modal.texts(), std::vector<std::string>{"Unable to open file " + path + "."});
    EXPECT_EQ(session().sessionPath, path);
    EXPECT_EQ(session().availableList.count(), 0);
    EXPECT_TRUE(frame().isVisible());
}

TEST_F(GuiTest, TheHelpPageIsFoundInTheShareFolderOrItsAbsenceIsSaid) {
    start();
    QStringList opened;
    frame().setHelpOpener([&](const QString& path, const QString&) {
        opened << path;
        return true;
    });
    const fs::path program = files.path() / "libexec" / "quarvel31";
    fs::create_directories(program);
    frame().setProgramFolder(QString::fromStdString(program.string()));
    menu("&Help Topics");
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find("quarvel31.html"), std::string::npos);
    EXPECT_TRUE(opened.isEmpty());

    fs::create_directories(files.path() / "share" / "quarvel31");
    writeBytes(files.path() / "share" / "quarvel31" / "quarvel31.html", "<html></html>");
    menu("&Help Topics");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toStdString(),
              fs::canonical(files.path() / "share" / "quarvel31" / "quarvel31.html").string());
}

TEST_F(GuiTest, ShiftF1ThenAClickAsksForHelpInsteadOfRunningTheButton) {
    start();
    int opened = 0;
    frame().setHelpOpener([&](const QString&, const QString&) {
        ++opened;
        return true;
    });
    // Gives the button something to add. With an empty field, a count of 0 after the first click
    // would prove little.
    child<QLineEdit>("localPath")->setText("/site/a.html");
    QTest::keyClick(&frame(), Qt::Key_F1, Qt::ShiftModifier);
    click("addPath");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(session().availableList.count(), 0);
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
    click("addPath");  // the mode ended with the click
    EXPECT_EQ(session().availableList.count(), 1);
}

TEST_F(GuiTest, AltPRunsPublishFromTheMenuBar) {
    start();
    // The session is still empty, so the run stops at once with the message about missing
    // information, and that message is the sign that Alt+P started it.
    QTest::keyClick(&frame(), Qt::Key_P, Qt::AltModifier);
    waitForRun();
    EXPECT_EQ(modal.texts(), std::vector<std::string>{"Required Information is Missing."});
}

TEST_F(GuiTest, AHelpPageThatCannotBeShownIsSaidWithItsPath) {
    start();
    QString tried;
    frame().setHelpOpener([&](const QString& path, const QString&) {
        tried = path;
        return false;  // as when no program can show a web page
    });
    menu("&Help Topics");
    // An empty path would be found in every text, and the search in the message below would then
    // pass without proving anything.
    ASSERT_FALSE(tried.isEmpty());
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find(tried.toStdString()), std::string::npos)
        << modal.messages[0].text;
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::Ok);
}

namespace {

// Compares the whole text, with the & of the shortcut and the dots, as in "Save &As...". When
// nothing matches it records a failure and returns null; it does not end the test itself.
QAction* menuItem(QMenu* menu, const QString& text) {
    for (QAction* item : menu->actions()) {
        if (item->text() == text) {
            return item;
        }
    }
    ADD_FAILURE() << "no item " << text.toStdString();
    return nullptr;
}

}  // namespace

// Help on a menu item instead of running it: F1 while the item is highlighted, or Shift+F1
// and then a click on the menu and the item.
TEST_F(GuiTest, F1OnAHighlightedMenuItemAsksForHelpInsteadOfRunningIt) {
    start();
    int opened = 0;
    // Counts the call and reports success in one expression: the first call makes it 1 > 0, which
    // is true.
    frame().setHelpOpener([&](const QString&, const QString&) { return ++opened > 0; });
    QMenuBar* bar = frame().menuBar();
    QMenu* file = bar->actions()[0]->menu();
    bar->setActiveAction(bar->actions()[0]);
    // The key is sent to the menu itself, which takes the keyboard while it is open, so it has to
    // be on the screen first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }));
    file->setActiveAction(menuItem(file, "Save &As..."));
    QTest::keyClick(file, Qt::Key_F1);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(modal.files.empty());  // Save As did not run
    EXPECT_FALSE(file->isVisible());
}

TEST_F(GuiTest, ShiftF1ThenAMenuItemAsksForThatItemsHelp) {
    start();
    int opened = 0;
    frame().setHelpOpener([&](const QString&, const QString&) { return ++opened > 0; });
    QMenuBar* bar = frame().menuBar();
    QAction* fileTitle = bar->actions()[0];
    QMenu* file = fileTitle->menu();
    QTest::keyClick(&frame(), Qt::Key_F1, Qt::ShiftModifier);
    // actionGeometry is in the menu bar's own coordinates, the ones mouseClick expects for that
    // widget.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileTitle).center());
    // The menu opens, still in help mode.
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }));
    // Opening the menu must not use up the help request; the click on an item does that.
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());

    QTest::mouseClick(file, Qt::LeftButton, {},
                      file->actionGeometry(menuItem(file, "Save &As...")).center());
    EXPECT_EQ(opened, 1);
    // Save As would have left an entry here by asking for a file.
    EXPECT_TRUE(modal.files.empty());
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
    EXPECT_FALSE(file->isVisible());
}

namespace {

// The rows the toolbar's buttons sit in, and whether every button shows whole.
std::set<int> buttonRows(QToolBar* bar, bool* allInside) {
    std::set<int> rows;
    *allInside = true;
    for (QAction* action : bar->actions()) {
        QWidget* item = bar->widgetForAction(action);
        if (!action->isSeparator() && item) {
            // Buttons of one row share their top edge, so each different y is one row: buttons at
            // 2, 2 and 30 give two rows.
            rows.insert(item->y());
            *allInside = *allInside && item->isVisible() && bar->rect().contains(item->geometry());
        }
    }
    return rows;
}

// Presses, moves in two steps and releases, with both points in the widget's own coordinates. The
// first step goes a quarter of the way, so the drag is under way before the jump to the end: from
// (5, 10) to (205, 10) it passes (55, 10).
void drag(QWidget* widget, QPoint from, QPoint to) {
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    QTest::mouseMove(widget, from + (to - from) / 4);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

}  // namespace

TEST_F(GuiTest, TheFloatingToolbarWrapsItsButtonsWhenMadeNarrower) {
    start();
    QToolBar* bar = frame().toolBar();
    // Dragged out by its handle, at its left end, it floats in a window of its own.
    drag(bar, QPoint(5, bar->height() / 2), QPoint(200, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isFloating(); }));
    // Gives the new window a moment to lay out its buttons before they are measured.
    QTest::qWait(10);
    bool allInside = false;
    EXPECT_EQ(buttonRows(bar, &allInside).size(), 1u);
    // The measure for the later checks: three or more rows must be higher than two of these, and
    // the widened bar must come back to exactly this height.
    const int oneRow = bar->height();

    // Its right edge dragged leftwards: more rows, and the window as high as they need.
    drag(bar, QPoint(bar->width() - 2, oneRow / 2), QPoint(40, oneRow / 2));
    // The edge is let go at x = 40, but the bar need not end at exactly that width; anything under
    // 100 will do.
    EXPECT_LT(bar->width(), 100);
    EXPECT_GE(buttonRows(bar, &allInside).size(), 3u);
    EXPECT_TRUE(allInside);
    EXPECT_GT(bar->height(), 2 * oneRow);
    shoot(*bar, "toolbar-wrapped.png");

    // And back out: one row again.
    drag(bar, QPoint(bar->width() - 2, 10), QPoint(400, 10));
    EXPECT_EQ(buttonRows(bar, &allInside).size(), 1u);
    EXPECT_TRUE(allInside);
    EXPECT_EQ(bar->height(), oneRow);

    // Narrow again, then docked by its handle: a toolbar of one line as before, across the
    // window's edge (here the left one, where the narrow toolbar lands).
    drag(bar, QPoint(bar->width() - 2, oneRow / 2), QPoint(40, oneRow / 2));
    // Docking is of interest here only from the wrapped state, so the test stops if the bar did
    // not become narrow again.
    ASSERT_GE(buttonRows(bar, &allInside).size(), 3u);
    // The drop point is (60, 40) in the main window, while drag wants the bar's coordinates. The
    // floating bar is a window of its own, so the point is converted by way of the screen.
    drag(bar, QPoint(5, 5), bar->mapFromGlobal(frame().mapToGlobal(QPoint(60, 40))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isFloating(); }));
    QTest::qWait(10);
    std::set<int> lines;
    for (QAction* action : bar->actions()) {
        if (QWidget* item = bar->widgetForAction(action); item && !action->isSeparator()) {
            // Buttons in one line share their y in a horizontal bar and their x in an upright one,
            // so a single value means one line whichever edge the bar landed on.
            lines.insert(bar->orientation() == Qt::Horizontal ? item->y() : item->x());
            EXPECT_TRUE(item->isVisible());
        }
    }
    EXPECT_EQ(lines.size(), 1u);
}
