// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CLogFilesDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

#include "session/StartFolder.h"
#include "ui/DialogUnits.h"
#include "ui/HelpWindow.h"

CLogFilesDialog::CLogFilesDialog(UiServices& ui, QWidget* owner) : QDialog(owner), m_ui(ui) {
    setObjectName(QStringLiteral("logFilesDialog"));
    setWindowTitle(tr("Log Files"));
    const QFont font = DialogUnits::formFont();
    const DialogUnits du(font);
    setFont(font);
    setFixedSize(du.size(251, 65));

    // Template order, which is the tab order.
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    du.place(ok, 140, 45, 50, 14);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    du.place(cancel, 195, 45, 50, 14);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("logFilePath"));
    m_path->setMaxLength(std::numeric_limits<int>::max());
    du.place(m_path, 4, 22, 186, 14);
    auto* browse = new QPushButton(tr("&Browse"), this);
    browse->setObjectName(QStringLiteral("browse"));
    du.place(browse, 195, 22, 50, 14);
    auto* label = new QLabel(tr("Log &File"), this);
    label->setObjectName(QStringLiteral("logFileLabel"));
    label->setBuddy(m_path);
    du.placeText(label, 6, 11, 30, 8);
    m_path->setAccessibleName(tr("Log file"));
    browse->setToolTip(tr("Choose the log file"));
    browse->setAccessibleName(tr("Browse for the log file"));
    m_reset = new QCheckBox(tr("Reset Each Session"), this);
    m_reset->setObjectName(QStringLiteral("resetEachSession"));
    du.placeText(m_reset, 27, 45, 80, 10);

    // F1's sections of the help page; OK and Cancel have the dialog's.
    setProperty(kHelpAnchor, QStringLiteral("logfiles"));
    m_path->setProperty(kHelpAnchor, QStringLiteral("log-file"));
    browse->setProperty(kHelpAnchor, QStringLiteral("log-file"));
    m_reset->setProperty(kHelpAnchor, QStringLiteral("reset-each-session"));

    connect(ok, &QPushButton::clicked, this, &CLogFilesDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &CLogFilesDialog::browseLogFile);
    ok->setFocus();
}

// Only the value 1 ticks the box: a resetLog of 2 shows as unticked and is saved as 0.
void CLogFilesDialog::doDataExchange(bool save) {
    if (save) {
        logFilePath = m_path->text().toStdString();
        resetLog = m_reset->isChecked() ? 1 : 0;
    } else {
        m_path->setText(QString::fromStdString(logFilePath));
        m_reset->setChecked(resetLog == 1);
    }
}

// The members are loaded at this point, so values set between construction and exec() are shown.
int CLogFilesDialog::exec() {
    doDataExchange(false);
    return QDialog::exec();
}

// The copy comes first because the base call ends exec(), after which the caller reads the
// members.
void CLogFilesDialog::accept() {
    doDataExchange(true);
    QDialog::accept();
}

void CLogFilesDialog::browseLogFile() {
    // The typed path is needed for the start folder. Saving both controls also keeps a changed
    // tick box, since the reload below writes both of them back from the members.
    doDataExchange(true);
    const auto path = m_ui.chooseFile(FileDialogStyle::Open, std::nullopt, std::nullopt,
                                      "All Files (*.*)|*.*||", startFolderOf(logFilePath));
    // When no file was chosen the field keeps what was typed.
    if (path) {
        logFilePath = *path;
        doDataExchange(false);
    }
}
