// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TransfersPanel.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/CommandDispatcher.h"
#include "ui/CommandIds.h"
#include "ui/HelpWindow.h"
#include "ui/TransfersModel.h"

namespace {

// The rows in list order until a column's header is clicked; states sort by their order
// in a run, "failed only" keeps the failures.
class TransfersFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setFailedOnly(bool failedOnly) {
        m_failedOnly = failedOnly;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (!m_failedOnly) {
            return true;
        }
        const QModelIndex at = sourceModel()->index(row, 0, parent);
        return at.data(TransfersModel::StateRole).toInt() ==
               static_cast<int>(TransfersModel::State::Failed);
    }
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        if (left.column() == TransfersModel::StateColumn) {
            const int a = left.data(TransfersModel::StateRole).toInt();
            const int b = right.data(TransfersModel::StateRole).toInt();
            if (a != b) {
                return a < b;
            }
            return left.data(TransfersModel::OrderRole).toInt() <
                   right.data(TransfersModel::OrderRole).toInt();
        }
        return QSortFilterProxyModel::lessThan(left, right);
    }

private:
    bool m_failedOnly = false;
};

}  // namespace

TransfersPanel::TransfersPanel(TransfersModel& model, CommandDispatcher& dispatcher,
                               QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("transfersPanel"));
    setProperty(kHelpAnchor, QStringLiteral("transfers"));
    auto* filter = new TransfersFilter(this);
    filter->setSourceModel(&model);
    filter->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_shown = filter;

    // The list comes first: it is the panel's first Tab stop after the form.
    auto* caption = new QLabel(tr("T&ransfers:"), this);
    caption->setObjectName(QStringLiteral("transfersLabel"));
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("transfers"));
    m_list->setProperty(kHelpAnchor, QStringLiteral("transfers"));
    m_list->setAccessibleName(tr("Transfers"));
    m_list->setModel(filter);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(true);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);  // list order
    m_list->header()->setStretchLastSection(true);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->installEventFilter(this);
    caption->setBuddy(m_list);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("transfersCount"));
    m_failedOnly = new QCheckBox(tr("Fa&iled only"), this);
    m_failedOnly->setObjectName(QStringLiteral("failedOnly"));
    m_copy = new QPushButton(tr("Cop&y"), this);
    m_copy->setObjectName(QStringLiteral("copyTransfers"));
    m_copy->setToolTip(tr("Copy the selected rows, or every row shown, as text"));
    m_copy->setAccessibleDescription(m_copy->toolTip());
    m_retry = new QPushButton(tr("Publish Failed A&gain"), this);
    m_retry->setObjectName(QStringLiteral("publishFailedAgain"));
    m_retry->setToolTip(tr("Publish the files that failed, and no others"));
    m_retry->setAccessibleDescription(m_retry->toolTip());

    auto* top = new QHBoxLayout;
    top->addWidget(caption);
    top->addWidget(m_count, 1);
    top->addWidget(m_failedOnly);
    top->addWidget(m_copy);
    top->addWidget(m_retry);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    // The list is made after the row of controls above it but comes before them in Tab order.
    setTabOrder(m_list, m_failedOnly);
    setTabOrder(m_failedOnly, m_copy);
    setTabOrder(m_copy, m_retry);

    connect(m_failedOnly, &QCheckBox::toggled, this,
            [filter](bool on) { filter->setFailedOnly(on); });
    connect(m_copy, &QPushButton::clicked, this, &TransfersPanel::copyRows);
    connect(m_retry, &QPushButton::clicked, this, [&dispatcher] {
        dispatcher.dispatch(CommandId::PublishFailedAgain, CommandSource::Control);
    });
    connect(&model, &TransfersModel::runCounted, this, &TransfersPanel::counted);
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        m_count->clear();
        updateRetry();
    });
    updateRetry();
}

QString TransfersPanel::rowsText(bool selectedOnly) const {
    QList<int> rows;
    if (selectedOnly) {
        for (const QModelIndex& at : m_list->selectionModel()->selectedRows()) {
            rows.push_back(at.row());
        }
        std::sort(rows.begin(), rows.end());
    }
    if (rows.isEmpty()) {
        for (int i = 0; i < m_shown->rowCount(); ++i) {
            rows.push_back(i);
        }
    }
    QStringList lines;
    for (const int row : rows) {
        lines << m_model.rowText(m_shown->mapToSource(m_shown->index(row, 0)).row());
    }
    return lines.join(QLatin1Char('\n'));
}

void TransfersPanel::copyRows() const {
    QApplication::clipboard()->setText(rowsText(true) + QLatin1Char('\n'));
}

bool TransfersPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copyRows();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The count beside the caption, said aloud once the run is over.
void TransfersPanel::counted(int failed) {
    const QString text = failed == 0 ? tr("No file failed.") : tr("%1 failed.").arg(failed);
    m_count->setText(text);
    m_count->setAccessibleName(text);
    updateRetry();
    QAccessibleEvent announce(m_count, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announce);
    QAccessibleEvent alert(m_count, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TransfersPanel::updateRetry() {
    m_retry->setEnabled(!m_model.failedUploads().empty());
}
