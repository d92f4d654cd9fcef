// SPDX-License-Identifier: GPL-3.0-or-later
// The help page in the program's own window: it opens with no browser on the machine, at
// the section of the control F1 was pressed on, its links work and its text can be found.
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFragment>
#include <QToolBar>
#include <filesystem>
#include <string_view>

#include "tests/gui/GuiFixture.h"
#include "ui/HelpWindow.h"

namespace fs = std::filesystem;

namespace {

// Where the link to `href` is drawn in the browser's viewport.
QPoint linkPosition(QTextBrowser* browser, const QString& href) {
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() == href) {
                QTextCursor cursor(browser->document());
                cursor.setPosition(fragment.position() + 1);
                return browser->cursorRect(cursor).center();
            }
        }
    }
    ADD_FAILURE() << "no link to " << href.toStdString();
    return {};
}

// A cursor at the place the anchor names.
QTextCursor anchorCursor(QTextBrowser* browser, const QString& name) {
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().anchorNames().contains(name)) {
                QTextCursor cursor(browser->document());
                cursor.setPosition(it.fragment().position());
                return cursor;
            }
        }
    }
    ADD_FAILURE() << "no anchor " << name.toStdString();
    return QTextCursor(browser->document());
}

// The help window on the screen, whichever window it belongs to; null when none shows.
HelpWindow* visibleHelpWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* help = qobject_cast<HelpWindow*>(window); help && help->isVisible()) {
            return help;
        }
    }
    return nullptr;
}

// Makes the window the active one, as the window manager does with a window it shows (the
// offscreen platform does not).
bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == window; });
}

}  // namespace

class HelpWindowTest : public GuiTest {
protected:
    void SetUp() override {
        // No program on PATH could show a web page.
        m_path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(files.path().string()));
    }
    void TearDown() override {
        qputenv("PATH", m_path);
        GuiTest::TearDown();
    }
    HelpWindow* help() { return frame().helpWindow(); }
    QString shownSection() { return help()->browser()->source().fragment(); }

private:
    QByteArray m_path;
};

TEST_F(HelpWindowTest, HelpTopicsShowsThePageInItsOwnWindowWithoutABrowser) {
    start();
    menu("&Help Topics");
    ASSERT_NE(help(), nullptr);
    EXPECT_TRUE(help()->isVisible());
    EXPECT_EQ(help()->browser()->documentTitle(), "Quarvel Help");
    EXPECT_EQ(help()->browser()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(modal.messages.empty());
    shoot(*help(), "help.png");

    // A link of the page's contents goes to its section, in the same window.
    QTest::mouseClick(help()->browser()->viewport(), Qt::LeftButton, {},
                      linkPosition(help()->browser(), "#logfiles"));
    EXPECT_EQ(shownSection(), "logfiles");
    EXPECT_GT(help()->browser()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(QApplication::topLevelWidgets().count(help()), 1);
}

struct SectionCase {
    const char* control;
    const char* section;
};
void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << c.control;
}

class ControlSection : public HelpWindowTest, public ::testing::WithParamInterface<SectionCase> {};

// F1 with the focus on a control opens the page at that control's section, also when the
// window shows the page already at another one.
TEST_P(ControlSection, F1OnAControlOpensItsSection) {
    const SectionCase& c = GetParam();
    start();
    menu("&Help Topics");
    auto* control = child<QWidget>(c.control);
    control->setFocus();
    QTest::keyClick(control, Qt::Key_F1);
    ASSERT_NE(help(), nullptr);
    EXPECT_EQ(shownSection(), c.section);
    // The section is in view: the place its anchor names is in the part of the page shown.
    QTextBrowser* browser = help()->browser();
    const int y = browser->cursorRect(anchorCursor(browser, c.section)).top();
    EXPECT_GE(y, 0);
    EXPECT_LT(y, browser->viewport()->height());
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlSection,
    ::testing::Values(
        SectionCase{"serverName", "server-name"}, SectionCase{"password", "password"},
        SectionCase{"savePassword", "save-password"}, SectionCase{"localPath", "local-path"},
        SectionCase{"addPath", "add-path"}, SectionCase{"availableList", "available"},
        SectionCase{"moveAll", "move-all"}, SectionCase{"returnAll", "return-all"},
        SectionCase{"publishList", "publishlist"}, SectionCase{"publishTo", "publish-to"},
        SectionCase{"clearStatus", "clear-status"}, SectionCase{"status", "transcript"}),
    [](const auto& info) { return std::string(info.param.control); });

// Help mode (Shift+F1) and F1 in a menu open the section of what was clicked or highlighted.
TEST_F(HelpWindowTest, HelpModeAndMenusOpenTheSectionOfWhatWasChosen) {
    start();
    QTest::keyClick(&frame(), Qt::Key_F1, Qt::ShiftModifier);
    click("returnSelected");
    ASSERT_NE(help(), nullptr);
    EXPECT_EQ(shownSection(), "return-selected");
    EXPECT_EQ(session().availableList.count(), 0);

    QTest::keyClick(&frame(), Qt::Key_F1, Qt::ShiftModifier);
    QToolBar* bar = frame().toolBar();
    QTest::mouseClick(bar->widgetForAction(frame().findChild<QAction*>("tool_logfiles")),
                      Qt::LeftButton);
    EXPECT_EQ(shownSection(), "logfiles");

    QMenuBar* menus = frame().menuBar();
    QMenu* options = menus->actions()[3]->menu();
    menus->setActiveAction(menus->actions()[3]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return options->isVisible(); }));
    options->setActiveAction(frame().findChild<QAction*>("menuPublishingOptions"));
    QTest::keyClick(options, Qt::Key_F1);
    EXPECT_EQ(shownSection(), "publishing-options");
}

// The search field finds the next place of its text, round from the end, and says when the
// page does not hold it.
TEST_F(HelpWindowTest, TheSearchFieldFindsEachPlaceInTurnAndSaysWhenThereIsNone) {
    start();
    menu("&Help Topics");
    auto* search = help()->findChild<QLineEdit*>("helpSearch");
    auto* found = help()->findChild<QLabel*>("helpFound");
    QTextBrowser* browser = help()->browser();
    const int places = [&] {
        int n = 0;
        for (QTextCursor c = browser->document()->find("Connection Closed"); !c.isNull();
             c = browser->document()->find("Connection Closed", c)) {
            ++n;
        }
        return n;
    }();
    ASSERT_GE(places, 2);
    search->setFocus();
    QTest::keyClicks(search, "connection closed");
    QList<int> at;
    for (int i = 0; i <= places; ++i) {
        QTest::keyClick(search, Qt::Key_Return);
        EXPECT_EQ(browser->textCursor().selectedText(), "Connection Closed");
        at << browser->textCursor().position();
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end() - 1));
    EXPECT_EQ(at.first(), at.last());                            // round again to the first
    QTest::keyClick(search, Qt::Key_Return, Qt::ShiftModifier);  // back one
    EXPECT_EQ(browser->textCursor().position(), at[places - 1]);
    EXPECT_TRUE(found->text().isEmpty());

    search->clear();
    QTest::keyClicks(search, "no such words here");
    QTest::mouseClick(help()->findChild<QPushButton*>("helpFindNext"), Qt::LeftButton);
    EXPECT_EQ(found->text(), "Not found");
    EXPECT_EQ(browser->textCursor().position(), at[places - 1]);
}

struct DialogCase {
    const char* name;
    const char* command;  // the menu item that opens the dialog
    const char* control;
    const char* section;
};
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogSection : public HelpWindowTest, public ::testing::WithParamInterface<DialogCase> {};

// F1 in a modal dialog opens the section of its focused control in a help window that the
// dialog's modality does not block: keys sent through the window system reach its search
// field while the dialog stays open. The window goes with the dialog, and the main
// window's help works as before.
TEST_P(DialogSection, F1InAModalDialogOpensAHelpWindowThatTakesKeys) {
    const DialogCase& c = GetParam();
    start();
    QPointer<HelpWindow> shown;
    QString section, typed;
    int inView = -1;
    bool dialogOpen = false;
    whenModal([&](QWidget* dialog) {
        auto* control = dialog->findChild<QWidget*>(QLatin1String(c.control));
        if (control == nullptr || !activate(dialog)) {
            ADD_FAILURE() << "no " << c.control << " in an active dialog";
        } else {
            control->setFocus();
            QTest::keyClick(control, Qt::Key_F1);
            shown = visibleHelpWindow();
        }
        if (shown) {
            QTextBrowser* browser = shown->browser();
            section = browser->source().fragment();
            inView = browser->cursorRect(anchorCursor(browser, c.section)).top();
            inView = inView >= 0 && inView < browser->viewport()->height() ? 1 : 0;
            auto* search = shown->findChild<QLineEdit*>("helpSearch");
            search->setFocus();
            for (char key : std::string_view("ftp")) {
                QTest::keyClick(shown->windowHandle(), key);
            }
            typed = search->text();
        }
        dialogOpen = dialog->isVisible();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    menu(c.command);
    EXPECT_EQ(section.toStdString(), c.section);
    EXPECT_EQ(inView, 1);
    EXPECT_EQ(typed.toStdString(), "ftp");
    EXPECT_TRUE(dialogOpen);
    EXPECT_TRUE(shown.isNull());
    EXPECT_TRUE(modal.messages.empty());

    ASSERT_TRUE(activate(&frame()));
    auto* server = child<QWidget>("serverName");
    server->setFocus();
    QTest::keyClick(server, Qt::Key_F1);
    ASSERT_NE(help(), nullptr);
    EXPECT_EQ(shownSection(), "server-name");
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogSection,
    ::testing::Values(
        DialogCase{"LogFilePath", "&Log Files", "logFilePath", "log-file"},
        DialogCase{"ResetEachSession", "&Log Files", "resetEachSession", "reset-each-session"},
        DialogCase{"LogFilesOk", "&Log Files", "ok", "logfiles"},
        DialogCase{"SpeedLimit", "Publishing &Options...", "limitRate", "speed-limit"},
        DialogCase{"ActiveData", "Publishing &Options...", "activeData", "data-connections"},
        DialogCase{"Exclude", "Publishing &Options...", "exclude", "never-publish"},
        DialogCase{"OptionsCancel", "Publishing &Options...", "cancel", "publishing-options"}),
    [](const auto& info) { return std::string(info.param.name); });

// A help page that cannot be shown is said from within the dialog, as from the main window.
TEST_F(HelpWindowTest, F1InADialogSaysWhenThePageCannotBeShown) {
    start();
    fs::create_directories(files.path() / "bin");
    writeBytes(files.path() / "bin" / "quarvel31.html", "");
    frame().setProgramFolder(QString::fromStdString((files.path() / "bin").string()));
    whenModal([&](QWidget* dialog) {
        EXPECT_TRUE(activate(dialog));
        QTest::keyClick(dialog->findChild<QWidget*>("logFilePath"), Qt::Key_F1);
        qobject_cast<QDialog*>(dialog)->reject();
    });
    menu("&Log Files");
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find("could not be shown"), std::string::npos)
        << modal.messages[0].text;
}
