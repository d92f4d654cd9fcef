// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CPreviewDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/PrintableText.h"
#include "ui/DialogUnits.h"
#include "ui/HelpWindow.h"

namespace {
// The engine's words for why a file is sent (reasonText), as this dialog's to translate.
[[maybe_unused]] const char* const kReasonWords[] = {
    QT_TRANSLATE_NOOP("CPreviewDialog", "new"),
    QT_TRANSLATE_NOOP("CPreviewDialog", "changed"),
    QT_TRANSLATE_NOOP("CPreviewDialog", "missing on the server"),
    QT_TRANSLATE_NOOP("CPreviewDialog", "another file on the server"),
    QT_TRANSLATE_NOOP("CPreviewDialog", "every file is sent"),
};
}  // namespace

// Builds an empty window; showEntries() fills it and may be called again for as long as the window
// is open.
CPreviewDialog::CPreviewDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("previewDialog"));
    setWindowTitle(tr("Preview"));
    setFont(DialogUnits::formFont());
    setSizeGripEnabled(true);
    setProperty(kHelpAnchor, QStringLiteral("preview"));

    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("previewSummary"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_summary);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("previewList"));
    m_list->setAccessibleName(tr("What Publish would do"));
    m_list->setHeaderLabels({tr("Action"), tr("Remote file"), tr("Reason")});
    m_list->setRootIsDecorated(false);
    // The view measures one row and uses its height for the rest, which keeps long lists quick. It
    // holds only while rows have the same height.
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A tree view gives spare width to its last column by default. With that off, the remote path
    // in column 1 takes it, and the other two stay as wide as their contents.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    const DialogUnits du(font());
    m_list->setMinimumSize(du.size(300, 150));
    layout->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    // Close has the reject role, so the box reports it through rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString CPreviewDialog::actionText(PreviewEntry::Action action) {
    switch (action) {
        case PreviewEntry::Action::Send:
            return tr("Send");
        case PreviewEntry::Action::Unchanged:
            return tr("Unchanged");
        case PreviewEntry::Action::Remove:
            return tr("Remove");
        case PreviewEntry::Action::Keep:
            return tr("Keep");
        case PreviewEntry::Action::Fail:
            return tr("Fail");
        case PreviewEntry::Action::LeftOut:
            return tr("Left out");
    }
    return {};
}

QString CPreviewDialog::reasonTextOf(const PreviewEntry& entry) {
    switch (entry.action) {
        case PreviewEntry::Action::Send:
            return tr(reasonText(entry.reason));
        case PreviewEntry::Action::Unchanged:
            return tr("the server has it as it is");
        case PreviewEntry::Action::Remove:
        case PreviewEntry::Action::Keep:
        case PreviewEntry::Action::Fail:
            return QString::fromStdString(printableText(entry.note));
        case PreviewEntry::Action::LeftOut:
            return tr("never published: it may hold a secret");
    }
    return {};
}

// Replaces the whole contents, in the order of the entries. A Remove entry for www/old.htm becomes
// the row "Remove", "www/old.htm", "removed from the site folder". An empty vector leaves the list
// empty under the new summary.
void CPreviewDialog::showEntries(const std::vector<PreviewEntry>& entries, const QString& summary) {
    m_summary->setText(summary);
    m_list->clear();
    // The rows have no parent until addTopLevelItems() hands them to the list, which then owns
    // them and deletes them at the next clear(). Adding them together saves an update of the view
    // for each row.
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(entries.size()));
    for (const PreviewEntry& entry : entries) {
        // Local names reach the remote path: shown printable, as in the transcript.
        rows.append(new QTreeWidgetItem(QStringList{
            actionText(entry.action), QString::fromStdString(printableText(entry.remotePath)),
            reasonTextOf(entry)}));
    }
    m_list->addTopLevelItems(rows);
}
