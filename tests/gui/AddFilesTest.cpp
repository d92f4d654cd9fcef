// SPDX-License-Identifier: GPL-3.0-or-later
// Adding files the way people do, in the real window: Add Folder, several files from
// Browse, files and folders dropped from a file manager, the Delete key, and the folder
// each file dialog starts in.
#include <QContextMenuEvent>
#include <QDialog>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "tests/gui/GuiFixture.h"

namespace fs = std::filesystem;

namespace {

QStringList rows(QAbstractItemView* list) {
    QStringList all;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        all << list->model()->index(i, 0).data().toString();
    }
    return all;
}

// Drops `paths` (as a file manager gives them, file URLs) in the middle of the list; true
// when the list took the drop.
bool drop(QAbstractItemView* list, const std::vector<std::string>& paths,
          const QList<QUrl>& others = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMimeData data;
    QList<QUrl> urls = others;
    for (const std::string& path : paths) {
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    }
    data.setUrls(urls);
    const QPointF at = list->viewport()->rect().center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(list->viewport(), &dropped);
    return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
}

}  // namespace

// A site with a hidden file and folder, a folder below, and a link pointing out of it.
class AddFilesTest : public GuiTest {
protected:
    void SetUp() override {
        fs::create_directories(site / "img");
        fs::create_directories(site / ".git");
        fs::create_directories(files.path() / "elsewhere");
        for (const char* name : {"index.html", "img/logo.png", ".htaccess", ".git/HEAD"}) {
            writeBytes(site / name, name);
        }
        writeBytes(files.path() / "elsewhere" / "secret.txt", "not the site's");
        fs::create_symlink(files.path() / "elsewhere", site / "outside");
        fs::create_symlink(files.path() / "elsewhere" / "secret.txt", site / "secret.txt");
    }
    QString at(const char* name) { return QString::fromStdString((site / name).string()); }

    fs::path site = files.path() / "site";
};

TEST_F(AddFilesTest, AddFolderAddsTheFilesUnderItHiddenOnesOnlyWhenAsked) {
    start();
    auto* available = child<QAbstractItemView>("availableList");
    type("localPath", QString::fromStdString(site.string() + "/img/logo.png"));
    modal.folderAnswers = {ChosenFolder{site.string(), false}, ChosenFolder{site.string(), true}};
    click("addFolder");
    ASSERT_EQ(modal.files.size(), 1u);
    EXPECT_EQ(modal.files[0].kind, ScriptedModal::FileAsk::Kind::Folder);
    EXPECT_TRUE(modal.files[0].askHidden);
    EXPECT_EQ(modal.files[0].folder, site.string() + "/img");  // the folder of the field's path
    EXPECT_EQ(rows(available), (QStringList{at("img/logo.png"), at("index.html")}));
    EXPECT_EQ(session().modified, 1);
    shoot(frame(), "add-folder.png");
    EXPECT_TRUE(modal.messages.empty());

    // With hidden files (but never a .git folder): the two already there are asked about
    // once, and No leaves them out.
    modal.messageAnswers = {MessageBoxResult::No};
    click("addFolder");
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text,
              "2 of these files are already in the list.\nDo you wish to add them again?");
    EXPECT_EQ(rows(available),
              (QStringList{at(".htaccess"), at("img/logo.png"), at("index.html")}));
}

// Folders linking sideways to each other, read off the window's thread: each real folder
// once, each file once, and the window is back at once.
TEST_F(AddFilesTest, AddFolderReadsEachRealFolderOnceOffTheWindowsThread) {
    const fs::path top = files.path() / "sideways";
    QStringList expected;
    for (int i = 0; i < 8; ++i) {
        const fs::path folder = top / ("f" + std::to_string(i));
        fs::create_directories(folder);
        writeBytes(folder / "page.htm", "page");
        expected << QString::fromStdString((folder / "page.htm").string());
        for (int j = 0; j < 8; ++j) {
            if (i != j) {
                fs::create_symlink("../f" + std::to_string(j), folder / ("to" + std::to_string(j)));
            }
        }
    }
    start();
    modal.folderAnswers = {ChosenFolder{top.string(), false}};
    click("addFolder");
    EXPECT_EQ(rows(child<QAbstractItemView>("availableList")), expected);
    EXPECT_TRUE(modal.messages.empty());
}

// With Ctrl held a dropped folder goes in as one entry, shown with its trailing "/".
TEST_F(AddFilesTest, AFolderDroppedWithCtrlStaysOneFolderEntry) {
    start();
    auto* publish = child<QAbstractItemView>("publishList");
    ASSERT_TRUE(drop(publish, {site.string() + "/"}, {}, Qt::ControlModifier));
    ASSERT_TRUE(drop(publish, {(site / "img").string()}, {}, Qt::ControlModifier));
    EXPECT_EQ(rows(publish), (QStringList{at(""), at("img/")}));
    EXPECT_EQ(session().publishList.count(), 2);
}

// "Add a Folder as One Entry", from the Options menu and from the Folder button's context
// menu: the folder goes in as one entry with its trailing "/", and no hidden-files question.
TEST_F(AddFilesTest, AFolderAddedAsOneEntryFromTheMenuOrTheFolderButton) {
    start();
    auto* available = child<QAbstractItemView>("availableList");
    modal.folderAnswers = {ChosenFolder{site.string(), false},
                           ChosenFolder{(site / "img").string(), false}};
    menu("Add a Folder as One &Entry...");
    EXPECT_EQ(rows(available), QStringList{at("")});
    ASSERT_EQ(modal.files.size(), 1u);
    EXPECT_EQ(modal.files[0].kind, ScriptedModal::FileAsk::Kind::Folder);
    EXPECT_FALSE(modal.files[0].askHidden);
    EXPECT_EQ(session().modified, 1);

    // The menu key on the Folder button, then its second item.
    auto* addFolder = child<QPushButton>("addFolder");
    const QRect before = addFolder->geometry();
    QString offered;
    QTimer::singleShot(0, [&] {
        QWidget* popup = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (popup = QApplication::activePopupWidget()); }));
        auto* menu = qobject_cast<QMenu*>(popup);
        ASSERT_NE(menu, nullptr);
        for (QAction* item : menu->actions()) {
            offered += item->text() + QLatin1Char('|');
            if (item->objectName() == "addFolderEntry") {
                menu->setActiveAction(item);
            }
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent press(QContextMenuEvent::Keyboard, addFolder->rect().center(),
                            addFolder->mapToGlobal(addFolder->rect().center()));
    QApplication::sendEvent(addFolder, &press);
    EXPECT_EQ(offered,
              "Add Every &File of a Folder...|Add a Folder as One "
              "&Entry...|");
    EXPECT_EQ(rows(available), (QStringList{at(""), at("img/")}));
    EXPECT_EQ(modal.files.size(), 2u);
    EXPECT_EQ(addFolder->geometry(), before);
}

TEST_F(AddFilesTest, BrowseAddsSeveralFilesAsAddWould) {
    start();
    session().availableList.add(at("index.html").toStdString());
    modal.filesAnswers = {{at("index.html").toStdString(), at("img/logo.png").toStdString(),
                           at(".htaccess").toStdString()}};
    modal.messageAnswers = {MessageBoxResult::No};
    click("browse");
    ASSERT_EQ(modal.files.size(), 1u);
    EXPECT_EQ(modal.files[0].kind, ScriptedModal::FileAsk::Kind::Files);
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text,
              "That path is already in your list of files.\nDo you wish to add it again?");
    EXPECT_EQ(rows(child<QAbstractItemView>("availableList")),
              (QStringList{at(".htaccess"), at("img/logo.png"), at("index.html")}));
    EXPECT_EQ(child<QLineEdit>("localPath")->text(), "");
}

TEST_F(AddFilesTest, DroppedFilesAndFoldersGoToTheListTheyAreDroppedOn) {
    start();
    auto* available = child<QAbstractItemView>("availableList");
    auto* publish = child<QAbstractItemView>("publishList");
    EXPECT_FALSE(drop(publish, {}, {QUrl("https://example.com/page.html")}));

    // A folder as Add Folder adds it, without hidden files; a file dropped by itself as it is.
    EXPECT_TRUE(drop(publish, {(site / "img").string(), (site / ".htaccess").string()}));
    EXPECT_EQ(rows(publish), (QStringList{at(".htaccess"), at("img/logo.png")}));
    EXPECT_EQ(available->model()->rowCount(), 0);

    EXPECT_TRUE(drop(available, {site.string()}));
    EXPECT_EQ(rows(available), (QStringList{at("img/logo.png"), at("index.html")}));
    EXPECT_EQ(rows(publish), (QStringList{at(".htaccess"), at("img/logo.png")}));
    EXPECT_TRUE(modal.messages.empty());
}

TEST_F(AddFilesTest, DeleteRemovesTheSelectedEntryOfTheListWithTheFocus) {
    start();
    session().availableList.addAll({"/site/a.html", "/site/b.html"});
    session().publishList.addAll({"/site/c.html", "/site/d.html"});
    auto* available = child<QAbstractItemView>("availableList");
    auto* publish = child<QAbstractItemView>("publishList");

    selectRow("availableList", 0);
    session().modified = 0;
    QTest::keyClick(available, Qt::Key_Delete);
    EXPECT_EQ(rows(available), (QStringList{"/site/b.html"}));
    EXPECT_EQ(session().modified, 1);

    // The publish list's entry goes back to the available list, as "<" does.
    selectRow("publishList", 1);
    QTest::keyClick(publish, Qt::Key_Delete);
    EXPECT_EQ(rows(publish), (QStringList{"/site/c.html"}));
    EXPECT_EQ(rows(available), (QStringList{"/site/b.html", "/site/d.html"}));

    // Nothing selected: nothing removed.
    publish->clearSelection();
    QTest::keyClick(publish, Qt::Key_Delete);
    EXPECT_EQ(rows(publish), (QStringList{"/site/c.html"}));
}

// Each file dialog opens in the folder of its field's path; where that names no folder, in
// the folder the last confirmed dialog was in.
TEST_F(AddFilesTest, FileDialogsStartInTheFieldsFolderOrTheLastOneUsed) {
    start();
    auto lastFolder = [&] { return modal.files.back().folder; };
    type("localPath", at("img/logo.png"));
    modal.fileAnswers = {(files.path() / "elsewhere" / "secret.txt").string()};
    click("browse");
    EXPECT_EQ(lastFolder(), (site / "img").string());

    child<QLineEdit>("localPath")->setText("/no/such/folder/x.html");
    click("browse");  // cancelled
    EXPECT_EQ(lastFolder(), (files.path() / "elsewhere").string());
    click("addFolder");
    EXPECT_EQ(lastFolder(), (files.path() / "elsewhere").string());

    // Log Files' Browse starts in the folder of the log file it shows.
    session().logFilePath = (site / "publish.log").string();
    whenModal([&](QWidget* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>("browse"), Qt::LeftButton);
        qobject_cast<QDialog*>(dialog)->reject();
    });
    menu("&Log Files");
    EXPECT_EQ(lastFolder(), site.string());

    // Open and Save As start in the folder of the session file.
    session().sessionPath = (files.path() / "elsewhere" / "site.wu").string();
    session().modified = 0;
    menu("Save &As...");
    EXPECT_EQ(lastFolder(), (files.path() / "elsewhere").string());
}
