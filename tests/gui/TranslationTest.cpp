// SPDX-License-Identifier: GPL-3.0-or-later
// Every text of the window goes through its translation: with a translation of every
// message of the template into itself between marks, no text on the window, its menus,
// toolbar and dialogs is left without the marks. A text that bypassed tr() shows bare.
#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTranslator>
#include <QTreeWidget>

#include <filesystem>

#include "tests/gui/GuiFixture.h"
#include "ui/CAboutDialog.h"
#include "ui/CLogFilesDialog.h"
#include "ui/CPreviewDialog.h"
#include "ui/CPublishingOptionsDialog.h"
#include "ui/HelpWindow.h"
#include "ui/Translations.h"

namespace fs = std::filesystem;

namespace {

// Runs the window and its dialogs under a translator that puts messages between U+27E6 and U+27E7,
// and collects the texts that lack these signs. A text passes when it is empty or holds both
// signs; untranslated applies this test to a whole widget tree. TranslationTest installs the
// translator before the window is built and removes it afterwards. The last test needs no window:
// it checks which folders are searched for translations and that the locale decides whether one is
// installed.
bool marked(const QString& text) {
    return text.isEmpty() || (text.contains(QChar(0x27e6)) && text.contains(QChar(0x27e7)));
}

// The texts of `top` and of every widget and action under it that show without the marks.
QStringList untranslated(QWidget* top) {
    QStringList bare;
    auto check = [&](const QObject* where, const QString& what, const QString& text) {
        if (!marked(text)) {
            bare << where->objectName() + QLatin1Char(' ') + what + QStringLiteral(": ") + text;
        }
    };
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        // So are the buttons of a dock's title bar, which the transfers list's dock never shows.
        if (w->objectName().startsWith(QLatin1String("qt_dockwidget_"))) {
            continue;
        }
        if (w->isWindow()) {
            check(w, QStringLiteral("title"), w->windowTitle());
        }
        check(w, QStringLiteral("tooltip"), w->toolTip());
        check(w, QStringLiteral("name"), w->accessibleName());
        // Qt's own standard buttons are Qt's to translate.
        if (qobject_cast<QDialogButtonBox*>(w->parentWidget()) != nullptr) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            check(w, QStringLiteral("label"), label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w);
                   button && !button->inherits("QToolButton")) {
            check(w, QStringLiteral("button"), button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            check(w, QStringLiteral("group"), group->title());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            check(w, QStringLiteral("placeholder"), edit->placeholderText());
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
            check(w, QStringLiteral("placeholder"), text->placeholderText());
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            for (int c = 0; c < tree->columnCount(); ++c) {
                check(w, QStringLiteral("column"), tree->headerItem()->text(c));
            }
        }
    }
    // Each recent session's item is "&1 " and its path.
    static const QRegularExpression recent(QStringLiteral("^&\\d "));
    for (QAction* action : top->findChildren<QAction*>()) {
        if (!action->isSeparator() && !recent.match(action->text()).hasMatch()) {
            check(action, QStringLiteral("action"), action->text());
            check(action, QStringLiteral("action tooltip"), action->toolTip());
        }
    }
    return bare;
}

}  // namespace

class TranslationTest : public GuiTest {
protected:
    void SetUp() override {
#ifdef QUARVEL_PSEUDO_QM
        // The translator is a member because installTranslator keeps just a pointer to it. It must
        // be in place before start(), as widgets get their texts when they are made.
        ASSERT_TRUE(m_pseudo.load(QStringLiteral(QUARVEL_PSEUDO_QM)));
        QCoreApplication::installTranslator(&m_pseudo);
#else
        // A skip in SetUp keeps the test body from running, so such a build reports the test as
        // skipped and not as failed.
        GTEST_SKIP() << "built without Qt's lupdate and lrelease";
#endif
    }
    void TearDown() override {
        // The fixture is torn down while the translator is still installed. This also runs after a
        // skip, when removing a translator that was not installed does nothing.
        GuiTest::TearDown();
        QCoreApplication::removeTranslator(&m_pseudo);
    }

    QTranslator m_pseudo;
};

TEST_F(TranslationTest, EveryTextOfTheWindowAndItsDialogsIsTranslated) {
    start();
    EXPECT_EQ(untranslated(&frame()), QStringList{});
    const QString title = frame().windowTitle();
    EXPECT_TRUE(title.startsWith(QString(QChar(0x27e6)) + "Untitled")) << title.toStdString();

    CPublishingOptionsDialog options(app().services(), {"ftp.example.com", "alice", "www"}, "/s",
                                     &frame());
    options.doDataExchange(false);
    EXPECT_EQ(untranslated(&options), QStringList{});
    CLogFilesDialog logFiles(app().services(), &frame());
    EXPECT_EQ(untranslated(&logFiles), QStringList{});
    CPreviewDialog preview(&frame());
    // The summary is handed over as finished text, so it is given here with its marks already on.
    preview.showEntries({{PreviewEntry::Action::Send, "www/a.htm", PublishJob::SendReason::New}},
                        QStringLiteral("\u27e61 to send\u27e7"));
    EXPECT_EQ(untranslated(&preview), QStringList{});
    // untranslated reads a tree's column headers but not its rows, so the text of a reason is
    // checked directly.
    EXPECT_EQ(CPreviewDialog::reasonTextOf({PreviewEntry::Action::Send, "www/a.htm",
                                            PublishJob::SendReason::MissingOnServer}),
              QStringLiteral("\u27e6missing on the server\u27e7"));
    CAboutDialog about(&frame());
    EXPECT_EQ(untranslated(&about), QStringList{});
    HelpWindow help(&frame());
    EXPECT_EQ(untranslated(&help), QStringList{});
}

// The program's own translation for the user's language is found beside the program or in
// its share folder, and installed.
TEST(Translations, TheProgramsTranslationIsLookedForBesideItAndInItsShareFolder) {
    EXPECT_EQ(translationFolders("/opt/q/libexec/quarvel31"),
              (QStringList{"/opt/q/libexec/quarvel31/translations",
                           "/opt/q/libexec/quarvel31/../../share/quarvel31/translations"}));
#ifdef QUARVEL_PSEUDO_QM
    TempDir prefix;
    fs::create_directories(prefix.path() / "libexec/quarvel31");
    fs::create_directories(prefix.path() / "share/quarvel31/translations");
    fs::copy_file(QUARVEL_PSEUDO_QM,
                  prefix.path() / "share/quarvel31/translations/quarvel31_de.qm");
    const QStringList folders =
        translationFolders(QString::fromStdString(prefix.file("libexec/quarvel31")));
    const QList<QTranslator*> before = qApp->findChildren<QTranslator*>();
    EXPECT_FALSE(installTranslations(*qApp, folders, QLocale(QLocale::French)));
    EXPECT_EQ(QCoreApplication::translate("CMainFrame", "&File"), "&File");
    EXPECT_TRUE(installTranslations(*qApp, folders, QLocale(QLocale::German, QLocale::Austria)));
    EXPECT_EQ(QCoreApplication::translate("CMainFrame", "&File"), "\u27e6&File\u27e7");
    for (QTranslator* added : qApp->findChildren<QTranslator*>()) {
        if (!before.contains(added)) {
            delete added;  // and so uninstalled
        }
    }
    EXPECT_EQ(QCoreApplication::translate("CMainFrame", "&File"), "&File");
#endif
}
