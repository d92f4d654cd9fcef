// SPDX-License-Identifier: GPL-3.0-or-later
// Preview and the question before removing, in the real window against a real server: the
// preview lists what Publish would do and why and changes nothing there; Publish deletes
// the files removed from the site folder only after the user agreed.
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <filesystem>

#include "publish/SiteSettingsFile.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "ui/CPreviewDialog.h"
#include "ui/HelpWindow.h"

namespace fs = std::filesystem;

namespace {

// Every file under the server's folder with its content, to compare before and after.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), root).string()] = readBytes(entry.path());
        }
    }
    return tree;
}

}  // namespace

class PreviewTest : public GuiTest {
protected:
    void SetUp() override {
        fs::create_directories(server.root() / "www");
        fs::create_directories(files.path() / "site");
    }

    void account(const std::string& password) {
        type("serverName", QString::fromStdString(server.address()));
        type("userName", QString::fromStdString(server.user()));
        type("password", QString::fromStdString(password));
        type("publishTo", "www");
    }
    void useSettings(bool deleteRemoved, std::vector<std::string> exclude = {}) {
        SiteSettings settings;
        settings.keepFolders = true;
        settings.changedOnly = true;
        settings.deleteRemoved = deleteRemoved;
        settings.deleteExcluded = !exclude.empty();
        settings.exclude = std::move(exclude);
        ASSERT_FALSE(SiteSettingsFile(keys.path().string())
                         .save({server.address(), server.user(), "www"}, settings));
    }
    std::string page(const char* name) { return files.file(std::string("site/") + name); }
    void publishPages(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            writeBytes(page(name), name);
            session().publishList.add(page(name));
        }
    }
    void removeEntry(const char* name) {
        for (int i = 0; i < session().publishList.count(); ++i) {
            if (session().publishList.at(i) == page(name)) {
                session().publishList.removeAt(i);
                return;
            }
        }
        ADD_FAILURE() << "no entry " << name;
    }
    // The rows of the preview shown, as "Action|remote path|reason".
    std::vector<std::string> previewRows() {
        auto* dialog = frame().findChild<CPreviewDialog*>(QStringLiteral("previewDialog"));
        if (dialog == nullptr) {
            return {"no preview"};
        }
        EXPECT_TRUE(dialog->isVisible());
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("previewList"));
        std::vector<std::string> rows{
            dialog->findChild<QLabel*>(QStringLiteral("previewSummary"))->text().toStdString()};
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows.push_back(
                (item->text(0) + '|' + item->text(1) + '|' + item->text(2)).toStdString());
        }
        return rows;
    }

    FtpTestServer server;
};

TEST_F(PreviewTest, PreviewTellsWhatPublishWouldDoAndChangesNothing) {
    start();
    useSettings(true);
    account(server.password());
    publishPages({"a.htm", "b.htm", "e.htm", "f.htm", "g.psd"});
    menu("&Publish");
    waitForRun();
    ASSERT_EQ(treeOf(server.root()).size(), 5u);

    // Changed, new, unchanged, and three to remove, each for its own reason: deleted from
    // the site folder, taken out of the list, excluded now.
    writeBytes(page("a.htm"), "a, longer now");
    publishPages({"c.htm"});
    removeEntry("b.htm");
    fs::remove(page("b.htm"));
    removeEntry("f.htm");
    useSettings(true, {"*.psd"});
    const auto before = treeOf(server.root());
    const std::string logBefore = server.log();

    menu("P&review...");
    EXPECT_TRUE(view().runActive());  // a run like any other: the form is locked
    EXPECT_FALSE(child<QPushButton>("addPath")->isEnabled());
    waitForRun();
    const std::vector<std::string> expected{
        "2 to send, 1 unchanged, 3 to remove",
        "Send|www/a.htm|changed",
        "Send|www/c.htm|new",
        "Unchanged|www/e.htm|the server has it as it is",
        "Remove|www/b.htm|deleted from the site folder",
        "Remove|www/f.htm|no longer in the publish list",
        "Remove|www/g.psd|now excluded",
    };
    EXPECT_EQ(previewRows(), expected);
    shoot(*frame().findChild<QWidget*>(QStringLiteral("previewDialog")), "preview.png");
    EXPECT_TRUE(child<QPushButton>("addPath")->isEnabled());
    EXPECT_EQ(treeOf(server.root()), before);
    const std::string during = server.log().substr(logBefore.size());
    EXPECT_EQ(occurrences(during, "<- STOR"), 0) << during;
    EXPECT_EQ(occurrences(during, "<- DELE"), 0) << during;
    EXPECT_TRUE(modal.messages.empty());
    // Nothing was recorded either: a second preview says the same.
    menu("P&review...");
    waitForRun();
    EXPECT_EQ(previewRows(), expected);

    // Publish asks before deleting, with each reason and the paths, No the default; No
    // publishes the rest and deletes nothing.
    modal.messageAnswers = {MessageBoxResult::No};
    menu("&Publish");
    waitForRun();
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text,
              "3 files are to be deleted from the server:\n"
              "    1 no longer in the publish list\n"
              "    1 deleted from the site folder\n"
              "    1 now excluded\n\n"
              "Do you wish to delete them?");
    EXPECT_EQ(modal.messages[0].details,
              "www/b.htm (deleted from the site folder)\n"
              "www/f.htm (no longer in the publish list)\n"
              "www/g.psd (now excluded)\n");
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::YesNo | MessageBoxType::IconQuestion |
                                          MessageBoxType::DefaultButton2);
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "a, longer now");
    EXPECT_EQ(readBytes(server.root() / "www" / "c.htm"), "c.htm");
    EXPECT_TRUE(fs::exists(server.root() / "www" / "b.htm"));
    EXPECT_TRUE(fs::exists(server.root() / "www" / "f.htm"));

    // Yes deletes them.
    modal.messageAnswers = {MessageBoxResult::Yes};
    menu("&Publish");
    waitForRun();
    ASSERT_EQ(modal.messages.size(), 2u);
    EXPECT_FALSE(fs::exists(server.root() / "www" / "b.htm"));
    EXPECT_FALSE(fs::exists(server.root() / "www" / "f.htm"));
    EXPECT_FALSE(fs::exists(server.root() / "www" / "g.psd"));
    EXPECT_EQ(treeOf(server.root()).size(), 3u);
}

// A preview that cannot log in shows the error as Publish does, and no list.
TEST_F(PreviewTest, APreviewThatCannotLogInShowsTheErrorAndNoList) {
    start();
    useSettings(false);
    account("wrong");
    publishPages({"a.htm"});
    menu("P&review...");
    waitForRun();
    EXPECT_EQ(modal.messages.size(), 1u) << ::testing::PrintToString(modal.texts());
    EXPECT_EQ(frame().findChild<CPreviewDialog*>(QStringLiteral("previewDialog")), nullptr);
    EXPECT_TRUE(treeOf(server.root()).empty());
}

// F1 in the preview, which stays open beside the window, opens its section of the help.
TEST_F(PreviewTest, F1InThePreviewOpensItsSectionOfTheHelp) {
    start();
    account(server.password());
    publishPages({"a.htm"});
    menu("P&review...");
    waitForRun();
    auto* dialog = frame().findChild<CPreviewDialog*>(QStringLiteral("previewDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->activateWindow();  // as the window manager does; the offscreen platform does not
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }));
    auto* list = dialog->findChild<QWidget*>(QStringLiteral("previewList"));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F1);
    ASSERT_NE(frame().helpWindow(), nullptr);
    EXPECT_TRUE(frame().helpWindow()->isVisible());
    EXPECT_EQ(frame().helpWindow()->browser()->source().fragment(), "preview");
    EXPECT_TRUE(modal.messages.empty());
}
