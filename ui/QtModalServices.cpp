// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/QtModalServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QShortcut>

namespace {

bool isWildcard(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// Qt's file dialog, where a wildcard in the file-name field ("*.wu", as the dialog starts)
// is a pattern, not a file: OK with one lists the folder through that pattern and keeps
// the dialog open, so a name such as "/home/me/*.wu" is never given as the chosen file.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        QString name = chosen.isEmpty() ? QString() : QFileInfo(chosen.first()).fileName();
        if (!isWildcard(name)) {
            QFileDialog::accept();
            return;
        }
        if (name == QLatin1String("*.*")) {
            name = QStringLiteral("*");  // every file, as in the filters
        }
        // A pattern of the filter in effect changes nothing; another one is offered as a
        // filter of its own.
        if (!patternsInEffect().contains(name)) {
            // Named after the pattern, in the "Description (patterns)" form the filters have.
            const QString filter = name + QStringLiteral(" (") + name + QLatin1Char(')');
            QStringList filters = nameFilters();
            if (!filters.contains(filter)) {
                filters << filter;
                setNameFilters(filters);
            }
            selectNameFilter(filter);
        }
        selectFile(name);
    }

private:
    // The patterns of the filter in effect. With its details hidden, Qt names that filter
    // by the text it shows, "Description" of "Description (*.htm *.html)".
    QStringList patternsInEffect() const {
        const QString shown = selectedNameFilter();
        for (const QString& filter : nameFilters()) {
            if (filter == shown || filter.startsWith(shown + QStringLiteral(" ("))) {
                const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
                const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
                if (open >= 0 && close > open) {
                    return filter.mid(open + 1, close - open - 1)
                        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
                }
            }
        }
        return {};
    }
};

const QString kCaption = QStringLiteral("quarvel31");

QMessageBox::StandardButtons buttonsOf(unsigned type) {
    switch (type & MessageBoxType::ButtonsMask) {
        case MessageBoxType::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageBoxType::AbortRetryIgnore:
            return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        case MessageBoxType::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MessageBoxType::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MessageBoxType::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        default:
            return QMessageBox::Ok;
    }
}

// A box whose type names no icon gets the exclamation mark, except the Abort/Retry/Ignore
// and Retry/Cancel kinds, which get none.
QMessageBox::Icon iconOf(unsigned type) {
    switch (type & MessageBoxType::IconMask) {
        case MessageBoxType::IconStop:
            return QMessageBox::Critical;
        case MessageBoxType::IconQuestion:
            return QMessageBox::Question;
        case MessageBoxType::IconExclamation:
            return QMessageBox::Warning;
        case MessageBoxType::IconInformation:
            return QMessageBox::Information;
        default:
            break;
    }
    const unsigned buttons = type & MessageBoxType::ButtonsMask;
    return buttons == MessageBoxType::AbortRetryIgnore || buttons == MessageBoxType::RetryCancel
               ? QMessageBox::NoIcon
               : QMessageBox::Warning;
}

int resultOf(int button) {
    switch (button) {
        case QMessageBox::Ok:
            return MessageBoxResult::Ok;
        case QMessageBox::Yes:
            return MessageBoxResult::Yes;
        case QMessageBox::No:
            return MessageBoxResult::No;
        case QMessageBox::Abort:
            return 3;
        case QMessageBox::Retry:
            return 4;
        case QMessageBox::Ignore:
            return 5;
        default:
            return MessageBoxResult::Cancel;
    }
}

}  // namespace

QStringList nameFiltersFrom(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) {
            break;  // the closing "||"
        }
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*")) {
                pattern = QStringLiteral("*");
            }
        }
        // Qt takes the patterns from the last parentheses; HideNameFilterDetails then shows
        // the description alone.
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

QWidget* QtModalServices::owner() const {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return m_mainWindow;
}

int QtModalServices::messageBox(const std::string& text, unsigned type) {
    return messageBoxWithDetails(text, {}, type);
}

int QtModalServices::messageBoxWithDetails(const std::string& text, const std::string& details,
                                           unsigned type) {
    QMessageBox box(iconOf(type), kCaption, QString::fromStdString(text), buttonsOf(type), owner());
    box.setWindowModality(Qt::ApplicationModal);
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
    }
    if ((type & MessageBoxType::DefaultButton2) != 0) {
        // The second button: No of Yes/No, Cancel of OK/Cancel.
        box.setDefaultButton(box.button(QMessageBox::No) != nullptr ? QMessageBox::No
                                                                    : QMessageBox::Cancel);
    }
    // The help page's section for the box's topic, on F1 as in the window.
    const unsigned topic = type & MessageBoxType::HelpMask;
    if (topic == MessageBoxType::HelpOnTrust && m_openHelp) {
        auto* help = new QShortcut(QKeySequence(Qt::Key_F1), &box);
        QObject::connect(help, &QShortcut::activated, &box,
                         [this] { m_openHelp(QStringLiteral("trust")); });
    }
    return resultOf(box.exec());
}

std::optional<std::string> QtModalServices::askPassphrase(const std::string& keyFile) {
    QInputDialog dialog(owner());
    dialog.setWindowTitle(kCaption);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setLabelText(QStringLiteral("The SSH key %1 is locked. Passphrase:")
                            .arg(QString::fromStdString(keyFile)));
    if (auto* field = dialog.findChild<QLineEdit*>()) {
        field->setObjectName(QStringLiteral("passphrase"));
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue().toStdString();
}

namespace {

// What every file dialog of the program shares: Qt's own widgets, the filters' details
// hidden, and the folder it starts in.
//
// Qt's own, not the platform's (GTK, KDE, the desktop portal), for every file dialog: none
// of those keeps the initial name "*.wu" of Open and Save As (the portal drops a wildcard
// name), none takes a wildcard typed in the name field as a pattern to list by (the FileDialog
// above), and none has room for the hidden-files box of Add Folder. The one exception is the
// plain folder dialog (see chooseFolder).
void setUpFileDialog(QFileDialog& dialog, const std::string& filter, const std::string& folder) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!filter.empty()) {
        dialog.setNameFilters(nameFiltersFrom(filter));
    }
    if (!folder.empty()) {
        dialog.setDirectory(QString::fromStdString(folder));
    }
}

}  // namespace

std::optional<std::string> QtModalServices::chooseFile(
    FileDialogStyle style, const std::optional<std::string>& defaultExt,
    const std::optional<std::string>& initialName, const std::string& filter,
    const std::string& folder) {
    FileDialog dialog(owner());
    setUpFileDialog(dialog, filter, folder);
    dialog.setFileMode(QFileDialog::AnyFile);  // the chosen file need not exist
    dialog.setAcceptMode(style == FileDialogStyle::Save ? QFileDialog::AcceptSave
                                                        : QFileDialog::AcceptOpen);
    // Only the save style asks before replacing a file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, style != FileDialogStyle::Save);
    if (defaultExt && !defaultExt->empty()) {
        dialog.setDefaultSuffix(QString::fromStdString(*defaultExt));
    }
    if (initialName && !initialName->empty()) {
        dialog.selectFile(QString::fromStdString(*initialName));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst().toStdString();
}

std::vector<std::string> QtModalServices::chooseFiles(const std::string& filter,
                                                      const std::string& folder) {
    FileDialog dialog(owner());
    setUpFileDialog(dialog, filter, folder);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    std::vector<std::string> paths;
    if (dialog.exec() == QDialog::Accepted) {
        for (const QString& path : dialog.selectedFiles()) {
            paths.push_back(path.toStdString());
        }
    }
    return paths;
}

std::optional<ChosenFolder> QtModalServices::chooseFolder(const std::string& folder,
                                                          bool askHidden) {
    QFileDialog dialog(owner());
    setUpFileDialog(dialog, "", folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // A folder without the hidden-files question (a folder entry, the site folder) keeps all
    // it needs in the platform's dialog, where there is one: its start folder and no filter.
    dialog.setOption(QFileDialog::DontUseNativeDialog, askHidden);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QCheckBox* hidden = nullptr;
    // Qt's own dialog lays itself out on a grid: the box goes in a row of its own under it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()); grid && askHidden) {
        hidden = new QCheckBox(
            QCoreApplication::translate("QtModalServices", "Include &hidden files and folders"),
            &dialog);
        hidden->setObjectName(QStringLiteral("includeHidden"));
        grid->addWidget(hidden, grid->rowCount(), 0, 1, grid->columnCount());
        // The dialog shows hidden folders too while the box is ticked.
        QObject::connect(hidden, &QCheckBox::toggled, &dialog, [&dialog](bool on) {
            dialog.setFilter(on ? dialog.filter() | QDir::Hidden : dialog.filter() & ~QDir::Hidden);
        });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return ChosenFolder{dialog.selectedFiles().constFirst().toStdString(),
                        hidden != nullptr && hidden->isChecked()};
}
