// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader finds in the real window: every control it can reach has a name,
// the labels name their fields, and the arrow buttons say what they do.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>
#include <utility>
#include <vector>

#include "tests/gui/GuiFixture.h"

namespace {

// Every focusable, visible control under `node` whose accessible name is empty, by its
// object name or role.
void unnamed(QAccessibleInterface* node, QStringList& found, int& visited, int depth = 0) {
    if (!node || depth > 40) {
        return;
    }
    ++visited;
    const QAccessible::State state = node->state();
    if (state.focusable && !state.invisible && node->text(QAccessible::Name).trimmed().isEmpty()) {
        QObject* object = node->object();
        found << (object && !object->objectName().isEmpty()
                      ? object->objectName()
                      : QStringLiteral("role %1").arg(static_cast<int>(node->role())));
    }
    for (int i = 0; i < node->childCount(); ++i) {
        unnamed(node->child(i), found, visited, depth + 1);
    }
}

}  // namespace

TEST_F(GuiTest, EveryControlAScreenReaderCanReachHasAName) {
    start();
    QStringList found;
    int visited = 0;
    unnamed(QAccessible::queryAccessibleInterface(&frame()), found, visited);
    EXPECT_GT(visited, 30);  // the walk reached the form, not only the frame
    EXPECT_TRUE(found.isEmpty()) << found.join(", ").toStdString();

    // The transfers list and its controls, once shown.
    menu("T&ransfers");
    found.clear();
    const int withoutTransfers = visited;
    visited = 0;
    unnamed(QAccessible::queryAccessibleInterface(&frame()), found, visited);
    EXPECT_GE(visited, withoutTransfers);
    EXPECT_TRUE(found.isEmpty()) << found.join(", ").toStdString();
    for (const auto& [control, name] : std::vector<std::pair<const char*, const char*>>{
             {"transfers", "Transfers"},
             {"failedOnly", "Failed only"},
             {"copyTransfers", "Copy"},
             {"publishFailedAgain", "Publish Failed Again"}}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(
            QAccessible::queryAccessibleInterface(child<QWidget>(control))->text(QAccessible::Name),
            name);
    }
}

// Alt and the underlined letter reaches the buttons that have a letter, the two lists
// (through their groups' captions) and the transfers list; none is one of the menu bar's.
TEST_F(GuiTest, MnemonicsReachTheButtonsAndTheLists) {
    start();
    menu("T&ransfers");
    const QString menuKeys = QStringLiteral("fvpoh");
    struct Key {
        char key;
        const char* focused;  // the control that has the focus afterwards
    };
    for (const Key& k :
         {Key{'a', "availableList"}, Key{'l', "publishList"}, Key{'r', "transfers"}}) {
        SCOPED_TRACE(k.key);
        EXPECT_FALSE(menuKeys.contains(QLatin1Char(k.key)));
        child<QWidget>("serverName")->setFocus();
        QTest::keyClick(&frame(), k.key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), k.focused);
    }
    // A button's letter presses it: Clear Status Window, and Browse and Folder, which ask
    // for what they browse for.
    session().transcript = "Connection Established\r\n";
    view().showForm();
    for (const char key : {'c', 'b', 'd'}) {
        EXPECT_FALSE(menuKeys.contains(QLatin1Char(key)));
        QTest::keyClick(&frame(), key, Qt::AltModifier);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return modal.files.size() == 2; }));
    EXPECT_TRUE(session().transcript.empty());
    ASSERT_EQ(modal.files.size(), 2u);
    EXPECT_EQ(modal.files[0].kind, ScriptedModal::FileAsk::Kind::Files);
    EXPECT_EQ(modal.files[1].kind, ScriptedModal::FileAsk::Kind::Folder);
}

// The Log Files dialog's field is named by its label, whose letter reaches it, and its
// Browse says what it browses for.
TEST_F(GuiTest, TheLogFilesDialogNamesItsFieldAndItsBrowse) {
    start();
    QString fieldName, browseName;
    QWidget* focused = nullptr;
    whenModal([&](QWidget* dialog) {
        auto* field = dialog->findChild<QWidget*>("logFilePath");
        fieldName = QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name);
        browseName = QAccessible::queryAccessibleInterface(dialog->findChild<QWidget*>("browse"))
                         ->text(QAccessible::Name);
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }));
        QTest::keyClick(dialog, Qt::Key_F, Qt::AltModifier);
        focused = QApplication::focusWidget();
        EXPECT_EQ(focused, field);
        static_cast<QDialog*>(dialog)->reject();
    });
    menu("&Log Files");
    EXPECT_EQ(fieldName, "Log file");
    EXPECT_EQ(browseName, "Browse for the log file");
}

TEST_F(GuiTest, LabelsNameTheirFieldsAndTheButtonsSayWhatTheyDo) {
    start();
    struct Named {
        const char* control;
        const char* name;
    };
    const Named names[] = {
        {"serverName", "Server Name"},
        {"userName", "User Name"},
        {"password", "Password"},
        {"publishTo", "Publish To"},
        {"localPath", "Path of a file to add to the available files"},
        {"addPath", "Add to available files"},
        {"removeAvailable", "Remove selected from available files"},
        {"clearAvailable", "Remove all available files"},
        {"moveSelected", "Move selected to publish list"},
        {"moveAll", "Move all to publish list"},
        {"returnSelected", "Return selected to available files"},
        {"returnAll", "Return all to available files"},
        {"availableList", "Available web files"},
        {"publishList", "Publish list"},
        {"status", "Status window"},
        {"progress", "Publishing progress"},
    };
    for (const Named& n : names) {
        SCOPED_TRACE(n.control);
        auto* widget = child<QWidget>(n.control);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), n.name);
        if (qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(widget->toolTip(), n.name);  // the same words for the mouse
        }
    }
    // A label's mnemonic moves the focus to its field; none is one of the menu bar's.
    const QString menuKeys = QStringLiteral("fvpoh");
    for (QLabel* label : view().widget()->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        ASSERT_NE(label->buddy(), nullptr);
        const qsizetype amp = label->text().indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0);
        const QChar key = label->text().at(amp + 1).toLower();
        EXPECT_FALSE(menuKeys.contains(key));
        QTest::keyClick(&frame(), key.toLatin1(), Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), label->buddy());
    }
    // The group boxes hold the controls they frame.
    EXPECT_EQ(child<QWidget>("serverName")->parentWidget(), child<QWidget>("connectionGroup"));
    EXPECT_EQ(child<QWidget>("availableList")->parentWidget(), child<QWidget>("availableGroup"));
    EXPECT_EQ(child<QWidget>("moveAll")->parentWidget(), child<QWidget>("publishGroup"));
}
