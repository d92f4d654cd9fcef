// SPDX-License-Identifier: GPL-3.0-or-later
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolBar>
#include <filesystem>

#include "platform/CException.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;

namespace {

// The toolbar button of the command at this position (separators not counted).
QWidget* toolButton(CMainFrame& frame, int position) {
    QToolBar* bar = frame.toolBar();
    int n = 0;
    for (QAction* action : bar->actions()) {
        // The && reaches n++ only for an action that is no separator, so separators neither match
        // nor shift the count, and position 3 is the fourth command however the bar is grouped.
        if (!action->isSeparator() && n++ == position) {
            return bar->widgetForAction(action);
        }
    }
    // Reached when the bar has fewer commands than position asks for; position counts from 0.
    return nullptr;
}

}  // namespace

// GoogleTest builds a new fixture for each test, so every test talks to a server of its own and
// the exact loginCount() checks are not disturbed by logins of other tests.
class PublishFormTest : public GuiTest {
protected:
    // Fills the account fields as a user types them.
    void fillAccount(const std::string& password) {
        type("serverName", QString::fromStdString(server.address()));
        type("userName", QString::fromStdString(server.user()));
        type("password", QString::fromStdString(password));
    }

    FtpTestServer server;
};

TEST_F(PublishFormTest, PublishesTheListThroughTheFormAndShowsEveryStep) {
    start();
    fillAccount(server.password());
    fs::create_directory(server.root() / "site");
    // The explicit length 10 (6 for the tag, 2 for CR LF, then a zero byte and 0xff) keeps the
    // zero byte; built from the bare literal, the string would end after 8. Together with the
    // empty file this covers content that a text conversion or a stop at zero would damage.
    const std::string bytes[] = {std::string("<html>\r\n\x00\xff", 10), "body{}\n", ""};
    const char* names[] = {"index.html", "style.css", "empty.txt"};
    for (int i = 0; i < 3; ++i) {
        writeBytes(files.file(names[i]), bytes[i]);
        // The field is emptied first, so that each path is typed alone and not behind whatever the
        // previous round left there.
        child<QLineEdit>("localPath")->clear();
        type("localPath", QString::fromStdString(files.file(names[i])));
        click("addPath");
    }
    click("moveAll");
    type("publishTo", "site");
    session().logFilePath = files.file("publish.log");

    QTest::mouseClick(toolButton(frame(), 3), Qt::LeftButton);  // Publish
    waitForRun();

    EXPECT_TRUE(modal.messages.empty());
    shoot(frame(), "published.png");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readBytes(server.root() / "site" / names[i]), bytes[i]) << names[i];
    }
    const QString shown = child<QPlainTextEdit>("status")->toPlainText();
    EXPECT_TRUE(shown.startsWith("Connection Established\nCurrent Directory /\n"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("File: site/index.html successfully transfered.\n"));
    EXPECT_TRUE(shown.endsWith("Connection Closed\n"));
    EXPECT_FALSE(shown.contains('\r'));
    auto* bar = child<QProgressBar>("progress");
    // One step for each file: three files give a maximum of 3, and the empty one counts like the
    // others.
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_EQ(bar->value(), 3);
    // Typing into the form marked the session as modified, and publishing does not count as saving
    // it.
    EXPECT_EQ(session().modified, 1);
    // The three files went over a single login.
    EXPECT_EQ(server.loginCount(), 1);
    // The form holds exactly the run's transcript, and a second run shows only its own.
    const std::string transcript = session().transcript;
    // readForm() takes the form's contents back into the session, so a difference between the
    // status field and the session's transcript would show in the next check.
    view().readForm();
    EXPECT_EQ(session().transcript, transcript);
    // Without this removal the copy from the first run would satisfy the exists() check below,
    // whether or not the second run sent anything.
    fs::remove(server.root() / "site" / "style.css");
    QTest::mouseClick(toolButton(frame(), 3), Qt::LeftButton);
    waitForRun();
    EXPECT_EQ(server.loginCount(), 2);
    // Both runs send the same three files, so their transcripts are equal; text appended to the
    // first run's would fail here.
    EXPECT_EQ(child<QPlainTextEdit>("status")->toPlainText(), shown);
    EXPECT_TRUE(fs::exists(server.root() / "site" / "style.css"));

    // The run ends by handing the transcript to the log.
    EXPECT_NE(readBytes(files.file("publish.log")).find("successfully transfered."),
              std::string::npos);
}

TEST_F(PublishFormTest, ARefusedLoginFromTheMenuShowsTheServersReplyWithTheStopIcon) {
    start();
    fillAccount("wrong");
    // This file is never written to disk. The only message is the server's reply, so the refused
    // login ends the run before the absent file is reported.
    session().publishList.add(files.file("a.html"));
    menu("&Publish");
    waitForRun();
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text, "530 Authentication failed.");
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::Ok | MessageBoxType::IconStop);
    EXPECT_EQ(child<QPlainTextEdit>("status")->toPlainText(),
              "Attempting Connection....Please Wait\n");
    // The window takes input again after the run.
    type("localPath", "/x");
    EXPECT_EQ(child<QLineEdit>("localPath")->text(), "/x");
}

TEST_F(PublishFormTest, MissingAccountFieldsAskForThemAndConnectToNothing) {
    start();
    type("serverName", QString::fromStdString(server.address()));
    QTest::mouseClick(toolButton(frame(), 3), Qt::LeftButton);
    waitForRun();
    EXPECT_EQ(modal.texts(), std::vector<std::string>{"Required Information is Missing."});
    // The address typed is that of a running server, so a connection attempt with a login would
    // have been counted.
    EXPECT_EQ(server.loginCount(), 0);
}

// One row of the parameterized test: how the command is started and the text its report must then
// show.
struct ReportCase {
    const char* name;
    bool fromMenu;
    const char* expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ReportCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorReport : public GuiTest, public ::testing::WithParamInterface<ReportCase> {};

// A file dialog that fails without saying why ends the command with the report's
// generic text, which depends on where the command came from.
TEST_P(ErrorReport, AnErrorWithoutDescriptionNamesWhereTheCommandCameFrom) {
    start();
    // The exception is thrown from inside the scripted file dialog and so passes through the
    // command's own handling. It carries no description, which leaves the report only its generic
    // text.
    modal.onFile = [] { throw CInternetException(0, std::nullopt); };
    if (GetParam().fromMenu) {
        QTest::keyClick(&frame(), Qt::Key_O, Qt::ControlModifier);  // Open
    } else {
        click("browse");
    }
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text, GetParam().expected);
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::Ok | MessageBoxType::IconStop);
}

// The lambda makes the case name the end of the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, ErrorReport,
                         ::testing::Values(ReportCase{"Shortcut", true, "Command failed."},
                                           ReportCase{"Button", false,
                                                      "Internal application error."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, FileCommandsSetTheTitle) {
    start();
    const std::string path = files.file("my site.wu");
    type("serverName", "ftp.example.org");
    modal.fileAnswers = {path};
    menu("Save &As...");
    EXPECT_EQ(frame().windowTitle().toStdString(), "Quarvel v3.11 - " + path);
    ASSERT_EQ(modal.files.size(), 1u);
    EXPECT_EQ(modal.files[0].style, FileDialogStyle::Save);
    EXPECT_EQ(modal.files[0].defaultExt, "wu");
    // Typing the server name had marked the session as modified; saving clears that.
    EXPECT_EQ(session().modified, 0);

    QTest::mouseClick(toolButton(frame(), 0), Qt::LeftButton);  // New
    EXPECT_EQ(frame().windowTitle(), "Quarvel v3.11");
    EXPECT_EQ(child<QLineEdit>("serverName")->text(), "");
    EXPECT_TRUE(modal.messages.empty());

    modal.fileAnswers = {path};
    QTest::mouseClick(toolButton(frame(), 1), Qt::LeftButton);  // Open
    EXPECT_EQ(frame().windowTitle().toStdString(), "Quarvel v3.11 - " + path);
    // New had emptied the field, so this text can only have come from the file.
    EXPECT_EQ(child<QLineEdit>("serverName")->text(), "ftp.example.org");

    // Save to the same file keeps the title and stores what was typed since.
    type("userName", "web");
    QTest::keyClick(&frame(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(frame().windowTitle().toStdString(), "Quarvel v3.11 - " + path);
    EXPECT_NE(readBytes(path).find("web"), std::string::npos);
    // The two dialogs are those of Save As and Open.
    EXPECT_EQ(modal.files.size(), 2u);  // no dialog for Save
}

// The trust question of a server whose certificate cannot be verified is asked from the
// run's worker and answered in a message box on the GUI thread; the run then goes on.
TEST_F(GuiTest, AnUnverifiedServerIsPutToTheUserAndTrustedOnYes) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    fs::create_directory(server.root() / "www");
    fs::permissions(server.root() / "www", fs::perms::all);
    start();
    type("publishTo", "www");
    type("serverName", QString::fromStdString(server.address()));
    type("userName", QString::fromStdString(server.user()));
    type("password", QString::fromStdString(server.password()));
    writeBytes(files.file("a.htm"), "<p>a</p>");
    session().publishList.add(files.file("a.htm"));
    modal.messageAnswers = {MessageBoxResult::Yes};
    menu("&Publish");
    waitForRun();
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find("Trust this certificate"), std::string::npos);
    // Its F1 opens the help on trusting a server.
    EXPECT_EQ(modal.messages[0].type,
              MessageBoxType::YesNo | MessageBoxType::IconQuestion | MessageBoxType::HelpOnTrust);
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>");
    EXPECT_TRUE(child<QPlainTextEdit>("status")->toPlainText().endsWith("Connection Closed\n"));
}
