// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStatusBar>

#include "publish/PublishProgress.h"

class CommandDispatcher;
class DesktopRun;
class QLabel;
class QPushButton;
class StatusWindow;

// The main window's status bar while a publish run goes: the file being sent, its bytes
// sent of its size, the rate and the time left (with several files under way, the run's
// bytes and each file in the tooltip); a notice before the uploads; the reason the latest
// upload failed; and Stop (also Esc). When a run ends it says what the run did ("3 sent,
// 0 unchanged, 1 failed"). Between runs it shows only while a summary or a failure reason
// is on it, and they go when the status window's text is replaced (by the next run among
// others).
class RunStatusBar : public QStatusBar {
    Q_OBJECT
public:
    RunStatusBar(CommandDispatcher& dispatcher, QWidget* parent = nullptr);

    void follow(DesktopRun& run, StatusWindow& status);
    // A sentence of its own between runs, in place of what the bar said before.
    void showNote(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runStarted();
    void showProgress(const PublishProgress& progress);
    void showFailure(const QString& remotePath, const QString& reason);
    void showNotice(const QString& text);
    void showSummary(const QString& summary);
    void runEnded();
    void clearFailure();
    void updateVisibility();

    QLabel* m_progress = nullptr;
    QLabel* m_failure = nullptr;
    QLabel* m_notice = nullptr;  // a notice during a run, the summary after it
    QPushButton* m_stop = nullptr;
    QAction* m_escape = nullptr;
    bool m_running = false;
};

// One line for the progress of a run: "www/a.htm (file 3 of 20): 1.50 MiB of 4.00 MiB,
// 2.10 MiB/s, 3 s left"; the rate and the time left once they are known. With several
// files under way: "4 files under way, 12 of 20 done: 3.00 MiB of 9.00 MiB, ...".
QString progressText(const PublishProgress& progress);
// Each file under way on a line of its own: "www/a.htm: 1.50 MiB of 4.00 MiB".
QString filesUnderWayText(const PublishProgress& progress);
