// SPDX-License-Identifier: GPL-3.0-or-later
// The window's question for a locked SSH key: a masked field, the key named, Cancel gives
// nothing.
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/gui/GuiFixture.h"
#include "ui/QtModalServices.h"

// Runs the real passphrase dialog twice, ending it once with OK and once with Cancel. A callback
// given to whenModal copies the label and the echo mode out of the dialog, types a phrase and
// presses the button; the checks follow once askPassphrase has returned.
TEST(SftpPassphraseBox, AsksWithTheTypingHiddenAndCancelGivesNothing) {
    QtModalServices modal;
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        QString label;
        // Starts as Normal so that a callback that never ran cannot pass the Password check.
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        whenModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<QInputDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            label = dialog->labelText();
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("passphrase"));
            ASSERT_NE(field, nullptr);
            echo = field->echoMode();
            QTest::keyClicks(field, QStringLiteral("open sesame"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        const auto answer = modal.askPassphrase("/home/a/.ssh/id_ed25519");
        EXPECT_TRUE(label.contains(QStringLiteral("/home/a/.ssh/id_ed25519")));
        EXPECT_EQ(echo, QLineEdit::Password);
        // The phrase is typed in both rounds, so the Cancel round shows that typed text is
        // dropped.
        EXPECT_EQ(answer, accept ? std::optional<std::string>("open sesame") : std::nullopt);
    }
}
