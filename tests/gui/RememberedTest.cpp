// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers from one run to the next: its size and place (within the
// screen), the folder of each file dialog, and the recent sessions of the File menu.
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <filesystem>

#include "session/SessionFile.h"
#include "tests/gui/GuiFixture.h"
#include "ui/RememberedState.h"
#include "ui/WindowPlacement.h"

namespace fs = std::filesystem;

// Exercises remembered state by using the window, closing it and starting it again. Tests queue
// answers in modal before the menu item or button that asks for them, because the dialogs are
// answered from those lists and not by a user. They then compare the session, the File menu's
// texts and the folders recorded for each dialog. The list of recent sessions and the fitting of a
// window to a screen are also tested directly, without a window.
class RememberedTest : public GuiTest {
protected:
    // A session file for this server, written as Save would write it.
    std::string sessionFile(const char* name, const char* server) {
        SessionState saved;
        saved.serverName = server;
        const std::string path = files.file(name);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(writeSessionFile(saved, path, PasswordProtector(keys.path().string())));
        return path;
    }
    QMenu* fileMenu() { return frame().menuBar()->actions()[0]->menu(); }
    // The recent sessions' items as the File menu shows them when it opens.
    QList<QAction*> recentItems() {
        // The menu is not popped up here, so the signal is sent by hand to let its slots run
        // before the actions are read.
        emit fileMenu()->aboutToShow();
        QList<QAction*> items;
        for (QAction* item : fileMenu()->actions()) {
            // Recent items are told from the others by a digit as mnemonic: "&1 ..." matches,
            // "&Open..." does not. A separator's empty text fails the first test, so at(1) is not
            // reached for it.
            if (item->text().startsWith(QLatin1Char('&')) && item->text().at(1).isDigit()) {
                items << item;
            }
        }
        return items;
    }
    QStringList recentTexts() {
        QStringList texts;
        for (QAction* item : recentItems()) {
            texts << item->text();
        }
        return texts;
    }
    void restart() {
        // Closing comes first: what the next run is to remember has to be stored before that run
        // starts.
        closeApp();
        start();
    }
};

TEST_F(RememberedTest, RecentSessionsOpenAsOpenDoesAndTheLatestComeFirst) {
    const std::string a = sessionFile("a.wu", "a.example");
    const std::string b = sessionFile("b.wu", "b.example");
    start({a});
    modal.fileAnswers = {b};
    menu("&Open...");
    // Started with a, then opened b, so b is first.
    EXPECT_EQ(recentTexts(),
              (QStringList{"&1 " + QString::fromStdString(b), "&2 " + QString::fromStdString(a)}));

    // Kept for the next run; a changed session asks first, as Open asks.
    restart();
    // Typing marks the session as changed, which is what brings up the save question answered
    // next.
    type("serverName", "typed");
    modal.messageAnswers = {MessageBoxResult::No};
    ASSERT_EQ(recentItems().size(), 2);
    // The list is b, a at this point, so index 1 is a; opening it moves it to the front.
    recentItems()[1]->trigger();
    EXPECT_EQ(modal.texts(), std::vector<std::string>{"Do you wish to save the current settings?"});
    EXPECT_EQ(session().serverName, "a.example");
    EXPECT_EQ(session().sessionPath, a);
    EXPECT_EQ(frame().windowTitle().toStdString(), "Quarvel v3.11 - " + a);
    EXPECT_EQ(recentTexts(),
              (QStringList{"&1 " + QString::fromStdString(a), "&2 " + QString::fromStdString(b)}));

    // Cancel keeps the session, and then reads the file into it as Open does.
    type("userName", "changed");
    modal.messageAnswers = {MessageBoxResult::Cancel};
    // The items are fetched afresh, and the order is now a, b: the same index means b this time.
    recentItems()[1]->trigger();
    EXPECT_EQ(session().serverName, "b.example");

    // Save As puts the new file first.
    const std::string c = files.file("c.wu");
    modal.fileAnswers = {c};
    menu("Save &As...");
    EXPECT_EQ(recentTexts().first().toStdString(), "&1 " + c);
}

TEST_F(RememberedTest, AMissingRecentSessionIsSaidAndDroppedAndTheSessionStays) {
    const std::string a = sessionFile("a.wu", "a.example");
    const std::string gone = sessionFile("gone.wu", "gone.example");
    start({gone});
    modal.fileAnswers = {a};
    menu("&Open...");
    // Removed only after a was opened, so gone is still listed, in second place.
    fs::remove(gone);
    // Leaves an unsaved change, so that the test can show the failed opening does not lose it.
    type("userName", "typed");
    modal.messages.clear();
    recentItems()[1]->trigger();
    // Exactly one message: although the session is changed, the save question is not asked for a
    // file that is missing.
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text, "The session file " + gone +
                                          " is no longer there. It has been removed from the "
                                          "list of recent sessions.");
    EXPECT_EQ(session().sessionPath, a);
    EXPECT_EQ(session().modified, 1);
    EXPECT_EQ(recentTexts(), QStringList{"&1 " + QString::fromStdString(a)});
}

// The ten additions leave 9 down to 2. Adding 5 again moves it to the front without growing the
// list, and the last addition then pushes out 2.
TEST(RecentSessions, KeepTheLatestEightOnceEachByteForByte) {
    TempDir dir;
    RememberedState state(QString::fromStdString((dir.path() / "state.ini").string()));
    for (int i = 0; i < 10; ++i) {
        state.addRecentSession("/s/" + std::to_string(i) + ".wu");
    }
    state.addRecentSession("/s/5.wu");
    state.addRecentSession("/s/caf\xe9 & co.wu");  // no UTF-8, and an ampersand
    const std::vector<std::string> expected{"/s/caf\xe9 & co.wu",
                                            "/s/5.wu",
                                            "/s/9.wu",
                                            "/s/8.wu",
                                            "/s/7.wu",
                                            "/s/6.wu",
                                            "/s/4.wu",
                                            "/s/3.wu"};
    EXPECT_EQ(state.recentSessions(), expected);
    // A second object on the same path while the first still exists, so the list must be there
    // without waiting for the first one's destructor.
    RememberedState again(QString::fromStdString((dir.path() / "state.ini").string()));
    EXPECT_EQ(again.recentSessions(), expected);
}

TEST_F(RememberedTest, TheWindowComesBackAtItsSizeAndPlaceButNeverLargerThanTheScreen) {
    start();
    frame().setGeometry(QRect(QPoint(40, 30), QSize(1000, 700)));
    menu("E&xit");
    start();
    EXPECT_EQ(frame().geometry(), QRect(QPoint(40, 30), QSize(1000, 700)));

    const QRect room = frame().screen()->availableGeometry();
    // Both larger than the screen and partly off its left side, so moving alone cannot make it
    // fit: it must shrink too.
    frame().setGeometry(QRect(QPoint(-300, 200), room.size() + QSize(600, 400)));
    menu("E&xit");
    start();
    // The frame geometry includes the title bar and borders, so these have to be on the screen as
    // well.
    EXPECT_TRUE(room.contains(frame().frameGeometry()))
        << frame().frameGeometry().x() << "," << frame().frameGeometry().y() << " "
        << frame().frameGeometry().width() << "x" << frame().frameGeometry().height() << " in "
        << room.width() << "x" << room.height();
}

struct FitCase {
    const char* name;
    // Each is x, y, width, height. Plain rectangles allow screens that the test machine does not
    // have.
    QRect window, room, fitted;
};
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}
class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, AWindowIsMadeToFitTheScreensRoom) {
    EXPECT_EQ(fittedInto(GetParam().window, GetParam().room), GetParam().fitted);
}

// Size is kept where it fits, and only the position moves. Past the right edge, 1500 + 881 is
// beyond 1920, so x becomes 1920 - 881 = 1039. On the second screen the room begins at x 1920, so
// 1900 moves up to 1920 and -50 to 0.
INSTANTIATE_TEST_SUITE_P(
    Windows, Fit,
    ::testing::Values(
        FitCase{"FitsAsItIs", {10, 10, 881, 578}, {0, 0, 1920, 1050}, {10, 10, 881, 578}},
        // 1280 x 800 pixels at twice the scale: 640 x 400 logical, less a 28 high panel.
        FitCase{"TwiceTheScale", {0, 0, 881, 578}, {0, 28, 640, 372}, {0, 28, 640, 372}},
        FitCase{
            "PastTheRightEdge", {1500, 100, 881, 578}, {0, 0, 1920, 1050}, {1039, 100, 881, 578}},
        FitCase{
            "OnASecondScreen", {1900, -50, 881, 578}, {1920, 0, 1280, 1024}, {1920, 0, 881, 578}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FirstPlaceCase {
    const char* name;
    QSize client;
    QMargins frame;
    QRect room, placed;  // the client area's rectangle
};
void PrintTo(const FirstPlaceCase& c, std::ostream* os) {
    *os << c.name;
}
class FirstPlace : public ::testing::TestWithParam<FirstPlaceCase> {};

// The title bar is on the screen, within its room, whatever the scale: the frame is what is
// placed, the client area inside it.
TEST_P(FirstPlace, TheFrameGoesInTheMiddleOfTheRoomAndInsideIt) {
    const FirstPlaceCase& c = GetParam();
    const QRect placed = placedOnFirstStart(c.client, c.frame, c.room);
    EXPECT_EQ(placed, c.placed);
    EXPECT_TRUE(c.room.contains(placed.marginsAdded(c.frame)));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FirstPlace,
    ::testing::Values(
        FirstPlaceCase{
            "Framed", {881, 578}, {4, 28, 4, 4}, {0, 0, 1920, 1050}, {519, 248, 881, 578}},
        FirstPlaceCase{"NoFrameYet", {881, 578}, {}, {0, 0, 1920, 1050}, {519, 236, 881, 578}},
        // 1280 x 800 pixels at twice the scale, with a 28 high panel at the top: the frame
        // takes the whole room, the client area what is left inside the frame.
        FirstPlaceCase{
            "TwiceTheScale", {881, 578}, {4, 28, 4, 4}, {0, 28, 640, 372}, {4, 56, 632, 340}},
        // 1.5 times 1920 x 1080: 1280 x 720 logical, less a 32 high panel at the bottom.
        FirstPlaceCase{
            "OneAndAHalf", {881, 578}, {2, 30, 2, 2}, {0, 0, 1280, 688}, {199, 69, 881, 578}},
        FirstPlaceCase{"OnASecondScreen",
                       {881, 578},
                       {4, 28, 4, 4},
                       {1920, 0, 1280, 1024},
                       {2119, 235, 881, 578}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RememberedTest, EachFileDialogStartsWhereItWasLastConfirmedAlsoInTheNextRun) {
    // The folders must really exist, because one that is missing is not offered as a start.
    fs::create_directories(files.path() / "pages");
    fs::create_directories(files.path() / "sessions");
    start();
    modal.fileAnswers = {(files.path() / "pages" / "a.html").string()};
    click("browse");
    modal.fileAnswers = {(files.path() / "sessions" / "s.wu").string()};
    menu("Save &As...");
    restart();
    // Drops the dialogs recorded before the restart, so the indexes below count from the new run.
    modal.files.clear();
    click("browse");
    menu("&Open...");
    ASSERT_EQ(modal.files.size(), 2u);
    EXPECT_EQ(modal.files[0].folder, (files.path() / "pages").string());
    // Only Save As was confirmed in this folder, yet Open starts there: the two share one
    // remembered folder, separate from that of browse.
    EXPECT_EQ(modal.files[1].folder, (files.path() / "sessions").string());
    // A folder that is gone is not offered.
    fs::remove_all(files.path() / "pages");
    click("browse");
    // With its own folder gone, browse falls back to the one the session dialogs remember.
    EXPECT_EQ(modal.files[2].folder, (files.path() / "sessions").string());
}
