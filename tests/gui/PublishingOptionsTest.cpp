// SPDX-License-Identifier: GPL-3.0-or-later
// The Publishing Options dialog, Publish All and Forget in the real window: the settings go
// into sites.toml and come back, a damaged file is told, and against a real server the
// record decides which files are stored.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <filesystem>

#include "platform/RateLimit.h"
#include "publish/SiteSettingsFile.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"

namespace fs = std::filesystem;

void PrintTo(const SiteSettings& s, std::ostream* os) {
    *os << "{keepFolders " << s.keepFolders << ", siteFolder \"" << s.siteFolder
        << "\", changedOnly " << s.changedOnly << ", activeData " << s.activeData
        << ", connections " << s.connections << ", temporaryNames " << s.temporaryNames
        << ", checkServer " << s.checkServer << ", deleteRemoved " << s.deleteRemoved
        << ", exclude " << ::testing::PrintToString(s.exclude) << ", limitRate " << s.limitRate
        << "}";
}

namespace {

template <class T>
T* in(QWidget* dialog, const char* name) {
    T* found = dialog->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// What the dialog's controls show, as settings.
SiteSettings shown(QWidget* dialog) {
    SiteSettings s;
    s.keepFolders = in<QCheckBox>(dialog, "keepFolders")->isChecked();
    s.siteFolder = in<QLineEdit>(dialog, "siteFolder")->text().toStdString();
    s.changedOnly = in<QCheckBox>(dialog, "changedOnly")->isChecked();
    s.activeData = in<QRadioButton>(dialog, "activeData")->isChecked();
    s.connections = in<QSpinBox>(dialog, "connections")->value();
    s.temporaryNames = in<QCheckBox>(dialog, "temporaryNames")->isChecked();
    s.checkServer = in<QCheckBox>(dialog, "checkServer")->isChecked();
    s.deleteRemoved = in<QCheckBox>(dialog, "deleteRemoved")->isChecked();
    s.limitRate = parseRate(in<QLineEdit>(dialog, "limitRate")->text().toStdString()).value_or(0);
    const QString patterns = in<QPlainTextEdit>(dialog, "exclude")->toPlainText();
    for (const QString& line : patterns.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        s.exclude.push_back(line.toStdString());
    }
    return s;
}

void press(QWidget* dialog, const char* button) {
    QTest::mouseClick(in<QPushButton>(dialog, button), Qt::LeftButton);
}

// A click on the box of a check box or radio button (a laid-out one is wider than its text,
// and a click beside the text does nothing).
void tick(QWidget* dialog, const char* name) {
    auto* button = in<QAbstractButton>(dialog, name);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

}  // namespace

class PublishingOptionsTest : public GuiTest {
protected:
    const Destination destination{"ftp.example.com", "alice", "www"};

    void typeDestination() {
        type("serverName", "ftp.example.com");
        type("userName", "alice");
        type("publishTo", "www");
    }
    SiteSettingsFile settingsFile() { return SiteSettingsFile(keys.path().string()); }
    std::string settingsText() { return readBytes(settingsFile().path()); }
};

TEST_F(PublishingOptionsTest, TheDialogsSettingsGoIntoSitesTomlAndComeBack) {
    start();
    typeDestination();
    session().publishList.addAll({"/home/a/site/index.html", "/home/a/site/img/logo.png"});
    SiteSettings first, second;
    QString forWhom, placeholderOff, placeholderOn;
    bool fieldOffEnabled = true, checkOffEnabled = true, checkOnEnabled = false;
    bool limitRefusedOpen = false;
    whenModal([&](QWidget* dialog) {
        first = shown(dialog);
        checkOffEnabled = in<QCheckBox>(dialog, "checkServer")->isEnabled();
        forWhom = in<QLabel>(dialog, "destination")->text();
        auto* folder = in<QLineEdit>(dialog, "siteFolder");
        fieldOffEnabled = folder->isEnabled();
        placeholderOff = folder->placeholderText();
        tick(dialog, "keepFolders");
        placeholderOn = folder->placeholderText();
        QTest::keyClicks(folder, "/home/a/site");
        tick(dialog, "changedOnly");
        checkOnEnabled = in<QCheckBox>(dialog, "checkServer")->isEnabled();
        tick(dialog, "checkServer");
        tick(dialog, "deleteRemoved");
        // Typed as a user types, blank lines and all.
        auto* exclude = in<QPlainTextEdit>(dialog, "exclude");
        exclude->setFocus();
        QTest::keyClicks(exclude, "*.psd");
        QTest::keyClick(exclude, Qt::Key_Return);
        QTest::keyClick(exclude, Qt::Key_Return);
        QTest::keyClicks(exclude, "/private/");
        QTest::keyClick(exclude, Qt::Key_Return);
        tick(dialog, "activeData");
        auto* connections = in<QSpinBox>(dialog, "connections");
        connections->selectAll();
        QTest::keyClicks(connections, "4");
        tick(dialog, "temporaryNames");
        // A speed limit that is no rate is refused, and the dialog stays for it to be mended.
        auto* limit = in<QLineEdit>(dialog, "limitRate");
        // Its placeholder shows whole, at any scale.
        EXPECT_GT(limit->width(), limit->fontMetrics().horizontalAdvance(limit->placeholderText()));
        QTest::keyClicks(limit, "fast");
        press(dialog, "ok");
        limitRefusedOpen = dialog->isVisible();
        limit->clear();
        QTest::keyClicks(limit, "500K");
        shoot(*dialog, "publishing-options.png");
        press(dialog, "ok");
    });
    menu("Publishing &Options...");

    EXPECT_EQ(first, SiteSettings{});  // a destination without settings shows the defaults
    EXPECT_EQ(forWhom, "For alice on ftp.example.com, publish directory www");
    EXPECT_FALSE(fieldOffEnabled);
    EXPECT_FALSE(checkOffEnabled);  // the server check is for changed files only
    EXPECT_TRUE(checkOnEnabled);
    EXPECT_EQ(placeholderOff, "");
    EXPECT_EQ(placeholderOn, "/home/a/site");  // the deepest folder of every entry
    SiteSettings saved;
    saved.keepFolders = true;
    saved.siteFolder = "/home/a/site";
    saved.changedOnly = true;
    saved.activeData = true;
    saved.connections = 4;
    saved.temporaryNames = true;
    saved.checkServer = false;
    saved.deleteRemoved = true;
    saved.exclude = {"*.psd", "/private/"};
    saved.limitRate = 500 * 1024;
    const SiteSettingsFile::Loaded loaded = settingsFile().load(destination);
    EXPECT_EQ(loaded.settings, saved);
    EXPECT_FALSE(loaded.problem);
    EXPECT_NE(settingsText().find("/home/a/site"), std::string::npos) << settingsText();
    EXPECT_NE(settingsText().find("limit_rate = '500K'"), std::string::npos) << settingsText();
    EXPECT_TRUE(limitRefusedOpen);
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find("speed limit"), std::string::npos);
    EXPECT_EQ(session().modified, 1);  // typed, not changed by the dialog

    // Back in the dialog; Cancel after changes keeps the file as it was.
    const std::string before = settingsText();
    whenModal([&](QWidget* dialog) {
        second = shown(dialog);
        tick(dialog, "keepFolders");
        press(dialog, "cancel");
    });
    menu("Publishing &Options...");
    EXPECT_EQ(second, saved);
    EXPECT_EQ(settingsText(), before);

    // Another destination has settings of its own, the defaults until it is set.
    child<QLineEdit>("publishTo")->clear();
    type("publishTo", "beta");
    whenModal([&](QWidget* dialog) {
        second = shown(dialog);
        press(dialog, "ok");
    });
    menu("Publishing &Options...");
    EXPECT_EQ(second, SiteSettings{});
    EXPECT_EQ(settingsFile().load(destination).settings, saved);
}

TEST_F(PublishingOptionsTest, ADamagedFileIsToldAndTheDefaultsShown) {
    start();
    typeDestination();
    writeBytes(settingsFile().path(), "[[site]\nserver = ");
    SiteSettings first;
    whenModal([&](QWidget* dialog) {
        first = shown(dialog);
        tick(dialog, "changedOnly");
        press(dialog, "ok");
    });
    menu("Publishing &Options...");
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_NE(modal.messages[0].text.find(settingsFile().path()), std::string::npos)
        << modal.messages[0].text;
    EXPECT_EQ(first, SiteSettings{});
    // OK keeps the new settings; the damaged file is put aside, not lost.
    EXPECT_TRUE(settingsFile().load(destination).settings.changedOnly);
    EXPECT_EQ(readBytes(settingsFile().path() + ".damaged"), "[[site]\nserver = ");

    // A file that cannot be written: the problem is told, and nothing else happens.
    fs::remove(settingsFile().path());
    fs::create_directory(settingsFile().path());
    fs::create_directory(settingsFile().path() + "/keep");
    modal.messages.clear();
    whenModal([&](QWidget* dialog) { press(dialog, "ok"); });
    menu("Publishing &Options...");
    ASSERT_EQ(modal.messages.size(), 2u) << ::testing::PrintToString(modal.texts());
    EXPECT_TRUE(fs::is_directory(settingsFile().path() + "/keep"));
}

TEST_F(PublishingOptionsTest, ARelativeSiteFolderIsRefusedAndBrowseStartsNearTheField) {
    start();
    typeDestination();
    fs::create_directories(files.path() / "site" / "img");
    session().publishList.addAll({files.file("site/img/a.png"), files.file("site/b.html")});
    modal.folderAnswers = {ChosenFolder{files.file("site"), false}};
    bool stayedOpen = false;
    whenModal([&](QWidget* dialog) {
        tick(dialog, "keepFolders");
        QTest::keyClicks(in<QLineEdit>(dialog, "siteFolder"), "site");
        press(dialog, "ok");
        stayedOpen = dialog->isVisible();
        in<QLineEdit>(dialog, "siteFolder")->clear();
        press(dialog, "browseSiteFolder");  // the empty field starts in the folder it stands for
        press(dialog, "ok");
    });
    menu("Publishing &Options...");
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text, "The site folder must be a full path, beginning with \"/\".");
    ASSERT_EQ(modal.files.size(), 1u);
    EXPECT_EQ(modal.files[0].kind, ScriptedModal::FileAsk::Kind::Folder);
    EXPECT_FALSE(modal.files[0].askHidden);
    EXPECT_EQ(modal.files[0].folder, files.file("site"));
    EXPECT_EQ(settingsFile().load(destination).settings.siteFolder, files.file("site"));
}

// Against a real server, whose log names every file it stored: only changed files are
// sent, Publish All sends them all, and Forget (after its question) makes the next run
// send them all.
TEST_F(PublishingOptionsTest, PublishAllAndForgetDecideWhatTheServerStores) {
    FtpTestServer server;
    start();
    fs::create_directories(server.root() / "www");
    fs::create_directories(files.path() / "site" / "img");
    for (const char* name : {"site/index.html", "site/img/logo.png"}) {
        writeBytes(files.path() / name, name);
        session().publishList.add(files.file(name));
    }
    type("serverName", QString::fromStdString(server.address()));
    type("userName", QString::fromStdString(server.user()));
    type("password", QString::fromStdString(server.password()));
    type("publishTo", "www");
    SiteSettings changedOnly;
    changedOnly.keepFolders = true;
    changedOnly.changedOnly = true;
    ASSERT_FALSE(SiteSettingsFile(keys.path().string())
                     .save({server.address(), server.user(), "www"}, changedOnly));

    std::size_t seen = 0;
    auto stores = [&](const QString& command) {
        menu(command);
        waitForRun();
        const std::string log = server.log();
        const int stored = occurrences(log.substr(seen), "<- STOR ");
        seen = log.size();
        return stored;
    };
    EXPECT_EQ(stores("&Publish"), 2);
    EXPECT_EQ(readBytes(server.root() / "www" / "img" / "logo.png"), "site/img/logo.png");
    EXPECT_EQ(stores("&Publish"), 0);
    EXPECT_TRUE(child<QPlainTextEdit>("status")->toPlainText().contains(
        "File: www/img/logo.png unchanged.\n"));
    EXPECT_EQ(stores("Publish &All"), 2);
    EXPECT_EQ(stores("&Publish"), 0);  // Publish All recorded what it sent

    modal.messageAnswers = {MessageBoxResult::No};
    menu("&Forget What Was Published...");
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text, "Forget which files were published to " + server.user() +
                                          " on " + server.address() +
                                          ", publish directory www?\nEvery file is then sent "
                                          "there again.");
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::YesNo | MessageBoxType::IconQuestion);
    EXPECT_EQ(stores("&Publish"), 0);

    modal.messageAnswers = {MessageBoxResult::Yes};
    menu("&Forget What Was Published...");
    EXPECT_EQ(stores("&Publish"), 2);
    EXPECT_EQ(modal.messages.size(), 2u);  // the two questions, and nothing else
}

// A publish directory corrected in the form: before the run the window asks whether the
// earlier destination's settings go along. Yes copies them and the folders are kept; No
// leaves the new destination with the defaults, every file under its bare name.
TEST_F(PublishingOptionsTest, ACorrectedDestinationIsAskedWhetherItsSettingsGoAlong) {
    FtpTestServer server;
    start();
    for (const char* folder : {"www", "new", "other"}) {
        fs::create_directories(server.root() / folder);
    }
    fs::create_directories(files.path() / "site" / "img");
    for (const char* name : {"site/index.html", "site/img/logo.png"}) {
        writeBytes(files.path() / name, name);
        session().publishList.add(files.file(name));
    }
    type("serverName", QString::fromStdString(server.address()));
    type("userName", QString::fromStdString(server.user()));
    type("password", QString::fromStdString(server.password()));
    type("publishTo", "www");
    SiteSettings kept;
    kept.keepFolders = true;
    ASSERT_FALSE(settingsFile().save({server.address(), server.user(), "www"}, kept));
    menu("&Publish");
    waitForRun();
    EXPECT_TRUE(fs::exists(server.root() / "www" / "img" / "logo.png"));
    EXPECT_TRUE(modal.messages.empty());

    child<QLineEdit>("publishTo")->selectAll();
    type("publishTo", "new");
    modal.messageAnswers = {MessageBoxResult::Yes};
    menu("&Publish");
    waitForRun();
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text,
              "The destination changed from " + server.user() + " on " + server.address() +
                  ", publish directory www to " + server.user() + " on " + server.address() +
                  ", publish directory new. The publishing options set for the earlier one do "
                  "not apply to the new one, which would be published to with the defaults."
                  "\n\nUse the same publishing options for " +
                  server.user() + " on " + server.address() + ", publish directory new?");
    EXPECT_EQ(modal.messages[0].type, MessageBoxType::YesNo | MessageBoxType::IconQuestion);
    EXPECT_TRUE(fs::exists(server.root() / "new" / "img" / "logo.png"));
    EXPECT_EQ(settingsFile().load({server.address(), server.user(), "new"}).settings, kept);

    // Asked once: the next run to the same destination goes without a question.
    menu("&Publish");
    waitForRun();
    EXPECT_EQ(modal.messages.size(), 1u);

    child<QLineEdit>("publishTo")->selectAll();
    type("publishTo", "other");
    modal.messageAnswers = {MessageBoxResult::No};
    menu("&Publish");
    waitForRun();
    EXPECT_EQ(modal.messages.size(), 2u);
    EXPECT_TRUE(fs::exists(server.root() / "other" / "logo.png"));
    EXPECT_FALSE(settingsFile().load({server.address(), server.user(), "other"}).found);
}
