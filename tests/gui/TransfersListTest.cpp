// SPDX-License-Identifier: GPL-3.0-or-later
// The transfers list in the real window, against a real server that refuses some of the
// files: a row per file with its state and whole reason, the filter, the copy, the run of
// the failed files alone, and how the status bar says the run ended.
#include <QCheckBox>
#include <QClipboard>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTreeView>
#include <filesystem>

#include "app/CMainFrame.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/FtpTestServer.h"
#include "ui/TransfersModel.h"
#include "ui/TransfersPanel.h"

namespace fs = std::filesystem;

class TransfersListTest : public GuiTest {
protected:
    // a.htm .. d.htm in the publish list; the server has folders where `refused` go.
    void publishFour(FtpTestServer& server, std::initializer_list<const char*> refused) {
        for (const char* name : {"a.htm", "b.htm", "c.htm", "d.htm"}) {
            writeBytes(files.file(name), std::string("<p>") + name + "</p>");
            session().publishList.add(files.file(name));
        }
        for (const char* name : refused) {
            fs::create_directory(server.root() / name);
        }
        type("serverName", QString::fromStdString(server.address()));
        type("userName", QString::fromStdString(server.user()));
        type("password", QString::fromStdString(server.password()));
        menu("&Publish");
        waitForRun();
    }

    TransfersModel& model() { return view().transfers(); }
    QTreeView* list() { return child<QTreeView>("transfers"); }
    QStringList shownPaths() {
        QStringList paths;
        for (int i = 0; i < list()->model()->rowCount(); ++i) {
            paths << list()->model()->index(i, TransfersModel::PathColumn).data().toString();
        }
        return paths;
    }
    QString summary() { return child<QLabel>("runNotice")->text(); }
};

TEST_F(TransfersListTest, EveryFileHasItsRowAndTheFailedOnesGoAgainAlone) {
    FtpTestServer server;
    start();
    QDockWidget* dock = frame().transfersDock();
    EXPECT_TRUE(dock->isHidden());  // the form as it was drawn, until a run has failures
    publishFour(server, {"b.htm", "c.htm"});

    // The run with failures shows the list and marks the bar as an error, with an icon.
    EXPECT_FALSE(dock->isHidden());
    EXPECT_TRUE(
        summary().startsWith("Publishing ended with failures: 2 sent, 0 unchanged, "
                             "2 failed; "))
        << summary().toStdString();
    EXPECT_TRUE(child<QLabel>("summaryIcon")->isVisible());
    EXPECT_TRUE(child<QPushButton>("showTransfers")->isVisible());
    EXPECT_EQ(child<QLabel>("transfersCount")->text(), "2 failed.");
    // The summary shows whole beside the latest failure's reason.
    auto* notice = child<QLabel>("runNotice");
    EXPECT_GE(notice->width(), notice->sizeHint().width());
    EXPECT_TRUE(child<QLabel>("failureReason")->isVisible());
    shoot(frame(), "transfers-failed.png");

    using State = TransfersModel::State;
    ASSERT_EQ(model().rowCount(), 4);
    const State states[] = {State::Sent, State::Failed, State::Failed, State::Sent};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model().row(i).state, states[i]);
        const QString reason = model().row(i).reason;
        if (states[i] == State::Failed) {
            EXPECT_TRUE(reason.startsWith("550 ")) << reason.toStdString();  // the server's reply
        } else {
            EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
        }
    }
    EXPECT_EQ(shownPaths(), QStringList({"a.htm", "b.htm", "c.htm", "d.htm"}));
    // A screen reader hears the whole row in each cell.
    const QString spoken = list()
                               ->model()
                               ->index(1, TransfersModel::PathColumn)
                               .data(Qt::AccessibleTextRole)
                               .toString();
    EXPECT_TRUE(spoken.startsWith("b.htm, failed, ")) << spoken.toStdString();

    // Sorted by state, then back in list order by the path; failed only.
    list()->sortByColumn(TransfersModel::StateColumn, Qt::DescendingOrder);
    EXPECT_EQ(shownPaths(), QStringList({"c.htm", "b.htm", "d.htm", "a.htm"}));
    list()->sortByColumn(TransfersModel::PathColumn, Qt::AscendingOrder);
    child<QCheckBox>("failedOnly")->setChecked(true);
    EXPECT_EQ(shownPaths(), QStringList({"b.htm", "c.htm"}));

    // Copy gives the rows shown, or the selected ones, a line each.
    QTest::mouseClick(child<QPushButton>("copyTransfers"), Qt::LeftButton);
    QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("b.htm\tfailed\t")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("c.htm\tfailed\t")) << lines[1].toStdString();
    list()->setFocus();
    list()->setCurrentIndex(list()->model()->index(1, 0));
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("c.htm\tfailed\t"));

    // Never to another destination than the one they failed on.
    type("publishTo", "elsewhere");
    QTest::mouseClick(child<QPushButton>("publishFailedAgain"), Qt::LeftButton);
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find("another server, user or publish directory"),
              std::string::npos);
    EXPECT_FALSE(view().runActive());
    child<QLineEdit>("publishTo")->clear();

    // The folders gone, the failed files go again, and no others.
    fs::remove(server.root() / "b.htm");
    fs::remove(server.root() / "c.htm");
    const std::string before = server.log();
    QTest::mouseClick(child<QPushButton>("publishFailedAgain"), Qt::LeftButton);
    waitForRun();
    const std::string log = server.log().substr(before.size());
    EXPECT_EQ(occurrences(log, "<- STOR "), 2) << log;
    EXPECT_EQ(occurrences(log, "<- STOR b.htm\n"), 1) << log;
    EXPECT_EQ(occurrences(log, "<- STOR c.htm\n"), 1) << log;
    ASSERT_EQ(model().rowCount(), 2);
    EXPECT_EQ(model().row(0).state, State::Sent);
    EXPECT_EQ(model().row(1).state, State::Sent);
    EXPECT_EQ(readBytes(server.root() / "b.htm"), "<p>b.htm</p>");
    EXPECT_EQ(readBytes(server.root() / "c.htm"), "<p>c.htm</p>");
    EXPECT_TRUE(QRegularExpression("^2 sent, 0 unchanged, 0 failed; 24 bytes in \\d+ s$")
                    .match(summary())
                    .hasMatch())
        << summary().toStdString();
    EXPECT_FALSE(child<QLabel>("summaryIcon")->isVisible());
    EXPECT_FALSE(child<QPushButton>("publishFailedAgain")->isEnabled());

    // New (without saving the session) clears the list and the bar.
    modal.messageAnswers.push_back(MessageBoxResult::No);
    menu("&New");
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_TRUE(summary().isEmpty());
    EXPECT_TRUE(frame().statusBar()->isHidden());
}

TEST_F(TransfersListTest, ARunWhoseEveryFileFailedIsNotShownAsDone) {
    FtpTestServer server;
    start();
    publishFour(server, {"a.htm", "b.htm", "c.htm", "d.htm"});
    EXPECT_TRUE(summary().startsWith("Publishing failed: 0 sent, 0 unchanged, 4 failed; "))
        << summary().toStdString();
    EXPECT_TRUE(child<QLabel>("summaryIcon")->isVisible());
    EXPECT_EQ(model().count(TransfersModel::State::Failed), 4);
    // The list is closed from the bar's offer's other way, the View menu, and opened again.
    // The window grew by the list's height, and gives it back without it.
    const int withList = frame().height();
    menu("T&ransfers");
    EXPECT_TRUE(frame().transfersDock()->isHidden());
    EXPECT_LT(frame().height(), withList);
    EXPECT_EQ(frame().size(), CMainFrame::sizeAtRest());
    QTest::mouseClick(child<QPushButton>("showTransfers"), Qt::LeftButton);
    EXPECT_FALSE(frame().transfersDock()->isHidden());
    EXPECT_EQ(frame().height(), withList);
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>("transfers"));
}

// With the list shown, Tab goes from the form's last control to the list and then round
// to the form's first: the form's own order stays.
TEST_F(TransfersListTest, TheListIsATabStopAfterTheForm) {
    start();
    menu("T&ransfers");
    ASSERT_FALSE(frame().transfersDock()->isHidden());
    child<QWidget>("savePassword")->setFocus();
    QStringList visited;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited,
              QStringList({"transfers", "failedOnly", "copyTransfers", "serverName", "userName"}));
}
