// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <vector>

#include "publish/PublishProgress.h"

class QLabel;
class QTreeWidget;

// What a Publish run would do, as the dry run found it: one row per remote file (what
// would happen to it, its remote path and why), the run's summary above them. The window
// keeps it open beside the form, so the user can read it and then publish; a new preview
// replaces what it shows.
class CPreviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit CPreviewDialog(QWidget* owner);

    void showEntries(const std::vector<PreviewEntry>& entries, const QString& summary);

    // The words of one row, as shown: "Send", "www/index.htm", "changed".
    static QString actionText(PreviewEntry::Action action);
    static QString reasonTextOf(const PreviewEntry& entry);

private:
    QLabel* m_summary = nullptr;
    QTreeWidget* m_list = nullptr;
};
