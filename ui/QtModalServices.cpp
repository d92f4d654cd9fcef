#include "ui/QtModalServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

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
    QMessageBox box(iconOf(type), kCaption, QString::fromStdString(text), buttonsOf(type), owner());
    box.setWindowModality(Qt::ApplicationModal);
    return resultOf(box.exec());
}

std::optional<std::string> QtModalServices::chooseFile(
    FileDialogStyle style, const std::optional<std::string>& defaultExt,
    const std::optional<std::string>& initialName, const std::string& filter) {
    QFileDialog dialog(owner());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setFileMode(QFileDialog::AnyFile);  // the chosen file need not exist
    dialog.setAcceptMode(style == FileDialogStyle::Save ? QFileDialog::AcceptSave
                                                        : QFileDialog::AcceptOpen);
    // Only the save style asks before replacing a file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, style != FileDialogStyle::Save);
    dialog.setNameFilters(nameFiltersFrom(filter));
    if (defaultExt && !defaultExt->empty()) {
        dialog.setDefaultSuffix(QString::fromStdString(*defaultExt));
    }
    // A wildcard name such as "*.wu" only repeats the filter; a real name is offered.
    if (initialName && !initialName->empty() &&
        initialName->find_first_of("*?") == std::string::npos) {
        dialog.selectFile(QString::fromStdString(*initialName));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst().toStdString();
}
