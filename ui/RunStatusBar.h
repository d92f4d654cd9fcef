// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QStatusBar>
#include <cstdint>

#include "publish/PublishProgress.h"

class CommandDispatcher;
class DesktopRun;
struct RunCounts;
class QLabel;
class QPushButton;
class StatusWindow;

// The main window's status bar while a publish run goes: the file being sent, its bytes
// sent of its size, the rate and the time left (with several files under way, the run's
// bytes and each file in the tooltip); a notice before the uploads; the reason the latest
// upload failed; and Stop (also Esc). When a run ends it says what the run did ("3 sent,
// 0 unchanged, 1 failed", the bytes sent and the time taken); a run with failures is marked
// as an error, with an icon and in words, and the bar offers the transfers list. Between
// runs it shows only while a summary or a failure reason is on it, and they go when the
// status window's text is replaced (by the next run and by New among others).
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
    void showSummary(const QString& summary, const RunCounts& counts);
    void runEnded();
    void clearFailure();
    void updateVisibility();

    QLabel* m_progress = nullptr;
    QLabel* m_failure = nullptr;
    QLabel* m_notice = nullptr;              // a notice during a run, the summary after it
    QLabel* m_errorIcon = nullptr;           // beside a summary with failures
    QPushButton* m_showTransfers = nullptr;  // beside a summary with failures
    QElapsedTimer m_runTime;
    QPushButton* m_stop = nullptr;
    QAction* m_escape = nullptr;
    bool m_running = false;
    bool m_failed = false;  // the summary on the bar is of a run with failures
};

// One line for the progress of a run: "www/a.htm (file 3 of 20): 1.50 MiB of 4.00 MiB,
// 2.10 MiB/s, 3 s left"; the rate and the time left once they are known. With several
// files under way: "4 files under way, 12 of 20 done: 3.00 MiB of 9.00 MiB, ...".
QString progressText(const PublishProgress& progress);
// Each file under way on a line of its own: "www/a.htm: 1.50 MiB of 4.00 MiB".
QString filesUnderWayText(const PublishProgress& progress);
// The summary as the status bar shows it once a run ended: the run's line, then what it
// sent and how long it took; a run with failures says so first.
QString summaryText(const QString& summary, const RunCounts& counts, std::uint64_t bytes,
                    double seconds);
