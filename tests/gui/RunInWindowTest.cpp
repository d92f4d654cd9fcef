// SPDX-License-Identifier: GPL-3.0-or-later
// A publish run in the real window: it goes on while the window takes no input, it can be
// stopped, the window shows its byte progress and why an upload failed.
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextBlock>
#include <QToolBar>
#include <QToolTip>
#include <cstdio>
#include <filesystem>

#include "tests/gui/GuiFixture.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "ui/CommandIds.h"
#include "ui/StatusWindow.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLargeFile = 16 << 20;  // far more than loopback's socket buffers
const char* const kStopQuestion = "Publishing is still in progress.\nDo you wish to stop it?";
const char* const kSaveQuestion = "Do you wish to save the current settings?";

int lineCount(const QString& text, const QString& line) {
    return static_cast<int>(text.count(line));
}

}  // namespace

class RunInWindowTest : public GuiTest {
protected:
    void account(const std::string& address, const std::string& user, const std::string& password) {
        type("serverName", QString::fromStdString(address));
        type("userName", QString::fromStdString(user));
        type("password", QString::fromStdString(password));
    }

    // Local files name####.htm of a few bytes each, in the publish list in this order.
    std::vector<std::string> smallFiles(int count) {
        std::vector<std::string> names;
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "page%04d.htm", i);
            names.emplace_back(name);
            writeBytes(files.file(name), "<p>" + std::to_string(i) + "</p>");
            paths.push_back(files.file(name));
        }
        session().publishList.addAll(paths);
        return names;
    }

    // A run against a server that takes the large first file's data connection and then
    // never reads from it: the run is in the middle of that upload until it is stopped.
    void startStalledRun(MisbehavingFtpServer& server) {
        writeBytes(files.file("big.bin"), std::string(kLargeFile, 'x'));
        writeBytes(files.file("later1.htm"), "1");
        writeBytes(files.file("later2.htm"), "2");
        for (const char* name : {"big.bin", "later1.htm", "later2.htm"}) {
            session().publishList.add(files.file(name));
        }
        session().logFilePath = files.file("publish.log");
        account(server.address(), "web", "pw");
        menu("&Publish");
        // The run needs the GUI thread's events (it reads the form through it) to get there.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.log().find("<- STOR big.bin\n") != std::string::npos; }, 20000));
    }

    QString statusText() { return child<QPlainTextEdit>("status")->toPlainText(); }
    QLabel* progressLabel() { return child<QLabel>("runProgress"); }
    QPushButton* stopButton() { return child<QPushButton>("stop"); }
    std::string logText() { return readBytes(files.file("publish.log")); }
};

// The whole of a stop against a server that has stopped answering: the progress the
// window shows meanwhile, the Stop control that shows only then, the time the stop takes,
// the transcript, the log and what the server saw.
// Over either engine: one that takes the three files at once shows the large one alone as
// under way, since the two behind it wait for it.
class RunInWindowEngineTest : public RunInWindowTest,
                              public testing::WithParamInterface<FtpEngine> {};

TEST_P(RunInWindowEngineTest, StopEndsAStalledLargeUploadWithinASecondAndLeavesTheRestUntried) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::StallInUpload, 1);
    writeBytes(keys.path() / "sites.toml",
               "[[site]]\nserver = \"" + server.address() +
                   "\"\nuser = \"web\"\ndirectory = \"\"\nftp_engine = \"" + flagOf(GetParam()) +
                   "\"\n");
    std::filesystem::permissions(
        keys.path() / "sites.toml",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    start();
    EXPECT_TRUE(stopButton()->isHidden());
    startStalledRun(server);

    // Bytes of the large file sent of its size; once a rate is known, the time left too.
    const QString size = QLocale().formattedDataSize(static_cast<qint64>(kLargeFile));
    const QRegularExpression sent("^big\\.bin \\(file 1 of 3\\): [1-9][0-9.]* [KM]iB of " +
                                  QRegularExpression::escape(size) + ", .*/s, .* left$");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent.match(progressLabel()->text()).hasMatch(); }))
        << progressLabel()->text().toStdString();
    EXPECT_TRUE(progressLabel()->isVisible());
    EXPECT_TRUE(stopButton()->isVisible());
    EXPECT_TRUE(stopButton()->isEnabled());
    shoot(frame(), "run-progress.png");

    QElapsedTimer stopping;
    stopping.start();
    click("stop");
    waitForRun();
    EXPECT_LT(stopping.elapsed(), 1000);

    EXPECT_TRUE(
        statusText().endsWith("Unable to transfer file: big.bin\nConnection Closed\n"
                              "Publishing stopped: 2 entries not tried.\n"))
        << statusText().toStdString();
    EXPECT_NE(logText().find("Publishing stopped: 2 entries not tried."), std::string::npos);
    EXPECT_EQ(server.loginCount(), 1);
    EXPECT_EQ(occurrences(server.log(), "<- STOR"), 1);
    EXPECT_TRUE(stopButton()->isHidden());
    EXPECT_TRUE(progressLabel()->text().isEmpty());
    EXPECT_TRUE(modal.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, RunInWindowEngineTest, bothFtpEngines(), EngineName());

// Esc stops a run between or during the small files of a long list: what was reported as
// sent is on the server byte for byte, and nothing after the last entry tried is.
TEST_F(RunInWindowTest, EscStopsALongListPartWay) {
    FtpTestServer server;
    start();
    const std::vector<std::string> names = smallFiles(400);
    session().logFilePath = files.file("publish.log");
    account(server.address(), server.user(), server.password());
    menu("&Publish");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lineCount(statusText(), "successfully transfered.") >= 3; }, 20000));
    QTest::keyClick(&frame(), Qt::Key_Escape);
    waitForRun();

    const QString shown = statusText();
    const int sent = lineCount(shown, "successfully transfered.");
    const int failed = lineCount(shown, "Unable to transfer file:");
    const QRegularExpressionMatch stopped =
        QRegularExpression("\nPublishing stopped: (\\d+) entries not tried.\n$").match(shown);
    ASSERT_TRUE(stopped.hasMatch()) << shown.toStdString();
    const int notTried = stopped.captured(1).toInt();
    EXPECT_GT(notTried, 0);
    EXPECT_LE(failed, 1);  // only the upload the stop cut off
    EXPECT_EQ(sent + failed + notTried, 400);
    for (int i = 0; i < sent; ++i) {
        EXPECT_EQ(readBytes(server.root() / names[static_cast<std::size_t>(i)]),
                  "<p>" + std::to_string(i) + "</p>");
    }
    for (std::size_t i = static_cast<std::size_t>(sent + failed); i < names.size(); ++i) {
        EXPECT_FALSE(fs::exists(server.root() / names[i])) << names[i];
    }
    EXPECT_EQ(server.loginCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor(  // the server's log comes through a pipe
        [&] { return server.log().find("<- QUIT\n") != std::string::npos; }));
    EXPECT_NE(
        logText().find("Publishing stopped: " + std::to_string(notTried) + " entries not tried."),
        std::string::npos);
}

// While a run goes, clicks, keys and typing meant for the form, the menus and the toolbar
// do nothing, then or afterwards; Help still works. Afterwards the window takes input again.
TEST_F(RunInWindowTest, InputDuringARunIsRefusedAndNothingOfItHappensAfterwards) {
    FtpTestServer server;
    start();
    int helpOpened = 0;
    frame().setHelpOpener([&](const QString&, const QString&) {
        ++helpOpened;
        return true;
    });
    smallFiles(150);
    account(server.address(), server.user(), server.password());
    QTest::mouseClick(
        frame().toolBar()->widgetForAction(frame().findChild<QAction*>("tool_publish")),
        Qt::LeftButton);
    ASSERT_TRUE(view().runActive());

    EXPECT_FALSE(frame().findChild<QAction*>("tool_publish")->isEnabled());
    EXPECT_FALSE(frame().findChild<QAction*>("menuPublish")->isEnabled());
    EXPECT_TRUE(frame().findChild<QAction*>("tool_about")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("userName")->isReadOnly());
    EXPECT_FALSE(child<QPushButton>("clearStatus")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("savePassword")->isEnabled());
    for (const char* name : {"menuPublishingOptions", "menuPublishAll", "menuForget"}) {
        EXPECT_FALSE(frame().findChild<QAction*>(name)->isEnabled()) << name;
    }
    EXPECT_FALSE(child<QAbstractItemView>("availableList")->acceptDrops());

    QTest::mouseClick(
        frame().toolBar()->widgetForAction(frame().findChild<QAction*>("tool_publish")),
        Qt::LeftButton);
    QTest::keyClick(&frame(), Qt::Key_P, Qt::AltModifier);  // Publish from the menu bar
    menu("&Publish");
    type("userName", "intruder");
    QTest::keyClick(child<QLineEdit>("userName"), Qt::Key_Return);  // the default button
    click("moveAll");
    click("clearStatus");
    click("addFolder");
    child<QCheckBox>("savePassword")->click();
    // The new commands refused even where their action is reached past its menu item.
    for (int id :
         {CommandId::PublishAll, CommandId::ForgetPublished, CommandId::PublishingOptions}) {
        app().dispatcher().dispatch(id, CommandSource::MenuOrShortcut);
    }
    selectRow("publishList", 0);
    QTest::keyClick(child<QAbstractItemView>("publishList"), Qt::Key_Delete);
    QTest::keyClick(&frame(), Qt::Key_N, Qt::ControlModifier);  // New
    QTest::keyClick(&frame(), Qt::Key_F1);
    EXPECT_EQ(helpOpened, 1);
    waitForRun();
    QTest::qWait(300);  // anything held back would have run by now

    EXPECT_FALSE(view().runActive());
    EXPECT_EQ(server.loginCount(), 1);
    EXPECT_EQ(child<QLineEdit>("userName")->text().toStdString(), server.user());
    EXPECT_EQ(session().userName, server.user());
    EXPECT_EQ(session().publishList.count(), 150);
    EXPECT_EQ(session().availableList.count(), 0);
    EXPECT_FALSE(child<QCheckBox>("savePassword")->isChecked());
    EXPECT_TRUE(statusText().endsWith("Connection Closed\n"));
    EXPECT_EQ(lineCount(statusText(), "successfully transfered."), 150);
    EXPECT_TRUE(modal.messages.empty());

    // Everything is enabled again.
    EXPECT_TRUE(frame().findChild<QAction*>("menuPublish")->isEnabled());
    type("userName", "x");
    EXPECT_EQ(child<QLineEdit>("userName")->text().toStdString(), server.user() + "x");
    click("clearStatus");
    EXPECT_TRUE(statusText().isEmpty());
}

struct CloseDuringRunCase {
    const char* name;
    int answer;
    bool closes;
};
void PrintTo(const CloseDuringRunCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseDuringRun : public RunInWindowTest,
                       public ::testing::WithParamInterface<CloseDuringRunCase> {};

// Yes stops the run, waits for it, and goes on as a normal close (the run changed the
// session, so the save question follows); No keeps the run and the window.
TEST_P(CloseDuringRun, ClosingAsksWhetherToStopTheRun) {
    const CloseDuringRunCase& c = GetParam();
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::StallInUpload, 1);
    start();
    startStalledRun(server);
    modal.messageAnswers = {c.answer, MessageBoxResult::No};
    frame().close();

    std::vector<std::string> asked{kStopQuestion};
    if (c.closes) {
        asked.push_back(kSaveQuestion);
    }
    EXPECT_EQ(modal.texts(), asked);
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::YesNo | MessageBoxType::IconQuestion);
    EXPECT_EQ(frame().isVisible(), !c.closes);
    EXPECT_EQ(view().runActive(), !c.closes);
    if (c.closes) {
        EXPECT_TRUE(statusText().endsWith("Publishing stopped: 2 entries not tried.\n"));
        EXPECT_NE(logText().find("Publishing stopped: 2 entries not tried."), std::string::npos);
    } else {
        click("stop");
        waitForRun();
    }
    EXPECT_EQ(server.loginCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringRun,
                         ::testing::Values(CloseDuringRunCase{"Yes", MessageBoxResult::Yes, true},
                                           CloseDuringRunCase{"No", MessageBoxResult::No, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The failed upload's line keeps its text; the reason, with the server's reply, is the
// line's tool tip and is on the status bar. The next run's text takes the reasons away.
TEST_F(RunInWindowTest, TheReasonAnUploadFailedIsOnItsLineAndOnTheStatusBar) {
    FtpTestServer server;
    fs::create_directory(server.root() / "b.htm");  // a folder where the file should go
    start();
    writeBytes(files.file("a.htm"), "a");
    writeBytes(files.file("b.htm"), "b");
    session().publishList.add(files.file("a.htm"));
    session().publishList.add(files.file("b.htm"));
    account(server.address(), server.user(), server.password());
    menu("&Publish");
    waitForRun();

    auto* status = child<StatusWindow>("status");
    const auto toolTipAt = [&](const QString& line) {
        const QTextCursor found = status->document()->find(line);
        EXPECT_FALSE(found.isNull()) << line.toStdString();
        QToolTip::hideText();  // hides after a delay
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QPoint point = status->cursorRect(found).center();
        QHelpEvent help(QEvent::ToolTip, point, status->viewport()->mapToGlobal(point));
        QApplication::sendEvent(status->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_TRUE(statusText().contains("\nUnable to transfer file: b.htm\n"));
    const QString reason = toolTipAt("Unable to transfer file: b.htm");
    EXPECT_TRUE(reason.contains("550")) << reason.toStdString();
    EXPECT_EQ(toolTipAt("File: a.htm successfully transfered."), "");
    auto* bar = child<QLabel>("failureReason");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), "b.htm: " + reason);
    shoot(frame(), "failure-reason.png");

    fs::remove(server.root() / "b.htm");
    menu("&Publish");
    waitForRun();
    EXPECT_EQ(lineCount(statusText(), "successfully transfered."), 2);
    EXPECT_EQ(toolTipAt("File: b.htm successfully transfered."), "");
    EXPECT_TRUE(bar->text().isEmpty());
    // What the run did stays on the status bar until the status window is replaced.
    EXPECT_TRUE(child<QLabel>("runNotice")->text().startsWith("2 sent, 0 unchanged, 0 failed; 2 "));
    EXPECT_FALSE(frame().findChild<QStatusBar*>()->isHidden());
}

namespace {

// The colour a field draws behind its text: a pixel near its right end, past the text.
QColor drawnBehindText(QWidget* field) {
    const QImage image = field->grab().toImage();
    return image.pixelColor(image.width() - 6, image.height() / 2);
}

}  // namespace

// During a run the fields look read-only, as the platform draws such fields (the window's
// colour, no caret), the buttons are disabled; afterwards all looks as it did before.
TEST_F(RunInWindowTest, TheFormLooksReadOnlyDuringARunAndAsBeforeAfterwards) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::StallInUpload, 1);
    start();
    const char* const fields[] = {"serverName", "userName", "password", "localPath", "publishTo"};
    const QColor editable = drawnBehindText(child<QLineEdit>("localPath"));
    const QColor window = frame().palette().color(QPalette::Window);
    ASSERT_NE(editable, window);
    startStalledRun(server);
    child<QLineEdit>("userName")->setFocus();
    for (const char* name : fields) {
        SCOPED_TRACE(name);
        auto* field = child<QLineEdit>(name);
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_EQ(drawnBehindText(field), window);
    }
    for (QPushButton* button : view().widget()->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    shoot(frame(), "run-read-only.png");

    stopButton()->click();
    waitForRun();
    for (const char* name : fields) {
        SCOPED_TRACE(name);
        auto* field = child<QLineEdit>(name);
        EXPECT_FALSE(field->isReadOnly());
        EXPECT_EQ(drawnBehindText(field), editable);
    }
    for (QPushButton* button : view().widget()->findChildren<QPushButton*>()) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
}
