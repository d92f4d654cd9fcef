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
// sent of its size, the rate and the time left; the reason the latest upload failed; and
// Stop (also Esc). Between runs it shows only while a failure reason is on it, and the
// reason goes when the status window's text is replaced (by the next run among others).
class RunStatusBar : public QStatusBar {
    Q_OBJECT
public:
    RunStatusBar(CommandDispatcher& dispatcher, QWidget* parent = nullptr);

    void follow(DesktopRun& run, StatusWindow& status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runStarted();
    void showProgress(const PublishProgress& progress);
    void showFailure(const QString& remotePath, const QString& reason);
    // A sentence about the run, in the failure's place until a failure replaces it.
    void showNotice(const QString& text);
    void runEnded();
    void clearFailure();
    void updateVisibility();

    QLabel* m_progress = nullptr;
    QLabel* m_failure = nullptr;
    QPushButton* m_stop = nullptr;
    QAction* m_escape = nullptr;
    bool m_running = false;
};

// One line for the progress of a run: "www/a.htm (file 3 of 20): 1.50 MiB of 4.00 MiB,
// 2.10 MiB/s, 3 s left"; the rate and the time left once they are known.
QString progressText(const PublishProgress& progress);
