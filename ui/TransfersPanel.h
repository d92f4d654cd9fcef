// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class CommandDispatcher;
class QCheckBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;
class TransfersModel;

// The transfers list of the latest run, below the form: a row per file with its state and
// reason, sortable by a click on a column's header, "Failed only" to see the failures
// alone, Copy (also Ctrl+C in the list) for the rows selected or, with none selected, the
// rows shown, and Publish Failed Again. After a run it says how many files failed, as an
// announcement for a screen reader too.
class TransfersPanel : public QWidget {
    Q_OBJECT
public:
    TransfersPanel(TransfersModel& model, CommandDispatcher& dispatcher, QWidget* parent = nullptr);

    QTreeView* list() const { return m_list; }
    // The rows the list shows, in its order, one line each; only the selected ones when
    // `selectedOnly` and some are selected.
    QString rowsText(bool selectedOnly) const;
    void copyRows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void counted(int failed);
    void updateRetry();

    TransfersModel& m_model;
    QSortFilterProxyModel* m_shown = nullptr;
    QTreeView* m_list = nullptr;
    QCheckBox* m_failedOnly = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_retry = nullptr;
    QLabel* m_count = nullptr;
};
