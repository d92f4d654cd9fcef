// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/gui/GuiFixture.h"
#include "ui/QtModalServices.h"

// Drives the real Qt dialogs that QtModalServices opens. Apart from the name filter test, which
// only converts strings, each test hands a callback to whenModal and then makes the call that
// opens the dialog. That call blocks until the dialog ends, so the callback has to be registered
// first, and it both inspects the dialog and answers it. What it sees is copied into locals
// captured by reference and compared once the call has returned, together with the value the call
// gave.
TEST(NameFilters, AreTheBarSeparatedPairsWithStarDotStarAsEveryFile) {
    // The pattern is appended in brackets even though the caption already shows one. As a wildcard
    // *.* would need a dot in the name, so it becomes a plain *.
    EXPECT_EQ(nameFiltersFrom("Quarvel Files (*.wu)|*.wu|All Files (*.*)|*.*||"),
              (QStringList{"Quarvel Files (*.wu) (*.wu)", "All Files (*.*) (*)"}));
    // Semicolons between patterns become spaces, which is how Qt separates the patterns of one
    // filter.
    EXPECT_EQ(nameFiltersFrom("Pages|*.htm;*.html||"), (QStringList{"Pages (*.htm *.html)"}));
    EXPECT_EQ(nameFiltersFrom(""), QStringList{});
}

// One row: the type handed to messageBox, then what the box must show and what the call must
// return.
struct BoxCase {
    const char* name;
    // A button set, optionally combined by OR with an icon flag.
    unsigned type;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool closeBox;  // closed with the close box, else the first button pressed
    // A MessageBoxResult value, not the QMessageBox button that was pressed.
    int result;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxes, ShowTheCaptionIconAndButtonsOfTheirType) {
    const BoxCase& c = GetParam();
    QtModalServices modal;
    QString caption, text;
    // RetryCancel also expects NoIcon, so for that row it is the caption and text checks that show
    // the callback ran.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    whenModal([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // A fatal assertion returns from the lambda only, and compiles there because the lambda
        // returns void.
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        if (c.closeBox) {
            // Qt treats closing a message box as pressing its escape button, which is Cancel in
            // the rows that use this.
            box->close();
        } else {
            // The rows that come here have OK as their single button, so the first button does not
            // depend on the platform's button order.
            box->buttons().constFirst()->click();
        }
    });
    const int result = modal.messageBox("Do you wish to save the current settings?", c.type);
    EXPECT_EQ(caption, "quarvel31");
    EXPECT_EQ(text, "Do you wish to save the current settings?");
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(result, c.result);
}

// With no icon flag the icon follows from the buttons: Ok and YesNoCancel give Warning,
// RetryCancel gives none, and IconStop overrides Warning with Critical. The lambda makes each name
// part of the test's name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, MessageBoxes,
    ::testing::Values(BoxCase{"Ok", MessageBoxType::Ok, QMessageBox::Warning, QMessageBox::Ok,
                              false, MessageBoxResult::Ok},
                      BoxCase{"StopIcon", MessageBoxType::Ok | MessageBoxType::IconStop,
                              QMessageBox::Critical, QMessageBox::Ok, false, MessageBoxResult::Ok},
                      BoxCase{"YesNoCancelClosed", MessageBoxType::YesNoCancel,
                              QMessageBox::Warning,
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, true,
                              MessageBoxResult::Cancel},
                      BoxCase{"RetryCancelHasNoIcon", MessageBoxType::RetryCancel,
                              QMessageBox::NoIcon, QMessageBox::Retry | QMessageBox::Cancel, true,
                              MessageBoxResult::Cancel}),
    [](const auto& info) { return std::string(info.param.name); });

// A question that names what it is about in its details, where Enter answers No.
TEST(MessageBoxes, WithDetailsAndTheSecondButtonAsDefault) {
    QtModalServices modal;
    QString details, defaultButton;
    whenModal([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        details = box->detailedText();
        defaultButton = box->defaultButton() != nullptr ? box->defaultButton()->text() : "none";
        QTest::keyClick(box, Qt::Key_Return);
    });
    const int result = modal.messageBoxWithDetails(
        "2 files are to be deleted from the server.", "www/a.htm\nwww/b.htm\n",
        MessageBoxType::YesNo | MessageBoxType::IconQuestion | MessageBoxType::DefaultButton2);
    EXPECT_EQ(details, "www/a.htm\nwww/b.htm\n");
    EXPECT_EQ(defaultButton.remove('&'), "No");
    EXPECT_EQ(result, MessageBoxResult::No);
}

TEST(FileDialogs, SaveAddsTheDefaultExtensionAndGivesTheFullPath) {
    TempDir dir;
    QtModalServices modal;
    QStringList filters;
    bool asksBeforeReplacing = false;
    whenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        // The option is a negative one: when it is off, the dialog asks before replacing a file.
        asksBeforeReplacing = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // Set before the name is selected, so that the relative name belongs to the temporary
        // folder.
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile("site");
        // QFileDialog declares accept() protected, while in QDialog it is public and virtual. The
        // cast allows the call, which still runs QFileDialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto path = modal.chooseFile(FileDialogStyle::Save, "wu", "*.wu",
                                       "Quarvel Files (*.wu)|*.wu|All Files (*.*)|*.*||", "");
    EXPECT_EQ(filters.size(), 2);
    EXPECT_TRUE(asksBeforeReplacing);
    // The name given was "site"; the default extension "wu" makes it site.wu.
    EXPECT_EQ(path, dir.file("site.wu"));
}

TEST(FileDialogs, OpenAcceptsAFileThatDoesNotExistAndCancelGivesNothing) {
    TempDir dir;
    QtModalServices modal;
    whenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile("new.log");
        static_cast<QDialog*>(dialog)->accept();
    });
    // With no default extension passed, the name comes back as it was selected.
    EXPECT_EQ(modal.chooseFile(FileDialogStyle::Open, std::nullopt, std::nullopt,
                               "All Files (*.*)|*.*||", ""),
              dir.file("new.log"));

    // The second dialog gets its own callback. Rejecting must give nullopt, not an empty path.
    whenModal([&](QWidget* widget) { qobject_cast<QDialog*>(widget)->reject(); });
    EXPECT_EQ(modal.chooseFile(FileDialogStyle::Open, std::nullopt, std::nullopt,
                               "All Files (*.*)|*.*||", ""),
              std::nullopt);
}

// Open and Save As start with "*.wu" in the name field; OK with a wildcard there filters
// the folder's listing and keeps the dialog open, and a name typed then is the answer.
TEST(FileDialogs, StartWithTheWildcardNameWhichOkTakesAsAPattern) {
    for (FileDialogStyle style : {FileDialogStyle::Open, FileDialogStyle::Save}) {
        SCOPED_TRACE(style == FileDialogStyle::Open ? "open" : "save");
        TempDir dir;
        QtModalServices modal;
        QString startName, filterAfterPattern;
        bool openAfterWildcard = false;
        whenModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(QString::fromStdString(dir.path().string()));
            // This is the object name of the name field inside Qt's own file dialog; a native
            // dialog would have no such child.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            startName = name->text();
            static_cast<QDialog*>(dialog)->accept();
            // Read straight after the first accept, before the later ones can close the dialog.
            openAfterWildcard = dialog->isVisible();
            name->setText("*.html");
            static_cast<QDialog*>(dialog)->accept();
            filterAfterPattern = dialog->selectedNameFilter();
            name->setText("site");
            // The filter is *.html by now, yet the result must be site.wu: the extension comes
            // from the default passed in, not from the pattern typed.
            static_cast<QDialog*>(dialog)->accept();
        });
        const auto path = modal.chooseFile(style, "wu", "*.wu",
                                           "Quarvel Files (*.wu)|*.wu|All Files (*.*)|*.*||", "");
        EXPECT_EQ(startName, "*.wu");
        EXPECT_TRUE(openAfterWildcard);
        EXPECT_TRUE(filterAfterPattern.contains("*.html")) << filterAfterPattern.toStdString();
        EXPECT_EQ(path, dir.file("site.wu"));
    }
}

// The dialogs for several files and for a folder: they open where they are asked to, the
// first gives every file selected, and the second says whether hidden files are wanted.
TEST(FileDialogs, SeveralFilesAndAFolderWithItsHiddenFilesQuestion) {
    TempDir dir;
    writeBytes(dir.path() / "a.html", "a");
    writeBytes(dir.path() / "b.html", "b");
    std::filesystem::create_directory(dir.path() / "site");
    const QString folder = QString::fromStdString(dir.path().string());
    QtModalServices modal;
    QString openedIn;
    whenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        // Read before anything is selected, so it is the folder the dialog started in.
        openedIn = dialog->directory().absolutePath();
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        // Several names go into the one field, each in quotes and separated by spaces.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"a.html\" \"b.html\"");
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(modal.chooseFiles("All Files (*.*)|*.*||", dir.path().string()),
              (std::vector<std::string>{dir.file("a.html"), dir.file("b.html")}));
    EXPECT_EQ(openedIn, folder);

    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick ? "hidden files too" : "no hidden files");
        bool asked = false;
        whenModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            openedIn = dialog->directory().absolutePath();
            EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
            auto* hidden = dialog->findChild<QAbstractButton*>("includeHidden");
            // Being present is not enough: the box must also be visible to the user.
            asked = hidden != nullptr && hidden->isVisible();
            // The pass without a click shows that the box starts unticked.
            if (hidden != nullptr && tick) {
                hidden->click();
            }
            shoot(*dialog, "folder-dialog.png");
            dialog->selectFile(folder + "/site");
            static_cast<QDialog*>(dialog)->accept();
        });
        const auto chosen = modal.chooseFolder(dir.path().string(), true);
        EXPECT_TRUE(asked);
        EXPECT_EQ(openedIn, folder);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->path, dir.file("site"));
        EXPECT_EQ(chosen->includeHidden, tick);
    }

    // Without the question there is no box, and Cancel gives nothing.
    bool asked = true;
    whenModal([&](QWidget* widget) {
        asked = widget->findChild<QAbstractButton*>("includeHidden") != nullptr;
        qobject_cast<QDialog*>(widget)->reject();
    });
    EXPECT_EQ(modal.chooseFolder(dir.path().string(), false), std::nullopt);
    EXPECT_FALSE(asked);
}

// F1 in a box about trusting a server opens the help at that section; a box without a
// help topic leaves F1 alone.
TEST(MessageBoxHelp, F1OpensTheSectionOfTheBoxsTopic) {
    for (const unsigned topic : {MessageBoxType::HelpOnTrust, 0u}) {
        SCOPED_TRACE(topic);
        QtModalServices modal;
        QStringList asked;
        modal.setHelpOpener([&](const QString& anchor) { asked << anchor; });
        whenModal([&](QWidget* widget) {
            widget
                ->activateWindow();  // as the window manager does; the offscreen platform does not
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == widget; }));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
            qobject_cast<QMessageBox*>(widget)->button(QMessageBox::No)->click();
        });
        EXPECT_EQ(modal.messageBox("Trust this certificate for this server from now on?",
                                   MessageBoxType::YesNo | MessageBoxType::IconQuestion | topic),
                  MessageBoxResult::No);
        EXPECT_EQ(asked, topic != 0 ? QStringList{"trust"} : QStringList{});
    }
}
