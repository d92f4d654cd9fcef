// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RunStatusBar.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "platform/PrintableText.h"
#include "ui/CommandDispatcher.h"
#include "ui/CommandIds.h"
#include "ui/DesktopRun.h"
#include "ui/ElidedLabel.h"
#include "ui/StatusWindow.h"

namespace {

// Turns a run's progress into text and shows it, with notices and failures, on the status bar.
// follow() ties the signals of the run and the status window to the handlers, which set label
// texts and the running flag. updateVisibility() then works out from that flag and those texts
// alone what is shown, so a handler that changes either has to reach it. The Stop button and Esc
// both end in the dispatcher's Stop command.
QString bytesText(std::uint64_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

QString durationText(double seconds) {
    // Rounded up, so 0.2 s left reads "1 s", not "0 s"; 59.4 becomes 60 and reads "1 min 0 s".
    const auto s = static_cast<long long>(std::ceil(seconds));
    if (s < 60) {
        return RunStatusBar::tr("%1 s").arg(s);
    }
    if (s < 3600) {
        return RunStatusBar::tr("%1 min %2 s").arg(s / 60).arg(s % 60);
    }
    // 3725 s gives 1 h and 62 % 60 = 2 min; the seconds are dropped.
    return RunStatusBar::tr("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
}

}  // namespace

QString progressText(const PublishProgress& p) {
    // With several files under way the sizes are the whole run's; with one, or none listed, they
    // are the current file's.
    QString text = p.underWay.size() > 1
                       ? RunStatusBar::tr("%1 files under way, %2 of %3 done: %4 of %5")
                             .arg(p.underWay.size())
                             .arg(p.done)
                             .arg(p.files)
                             .arg(bytesText(p.runBytes), bytesText(p.runSize))
                       : RunStatusBar::tr("%1 (file %2 of %3): %4 of %5")
                             .arg(QString::fromStdString(printableText(p.remotePath)))
                             .arg(p.file)
                             .arg(p.files)
                             .arg(bytesText(p.fileBytes), bytesText(p.fileSize));
    if (p.bytesPerSecond > 0) {
        text +=
            RunStatusBar::tr(", %1/s").arg(bytesText(static_cast<std::uint64_t>(p.bytesPerSecond)));
    }
    // Tests for a value, not for zero: a known 0 still shows as "0 s left".
    if (p.secondsLeft) {
        text += RunStatusBar::tr(", %1 left").arg(durationText(*p.secondsLeft));
    }
    return text;
}

QString filesUnderWayText(const PublishProgress& p) {
    QStringList lines;
    for (const FileUnderWay& file : p.underWay) {
        lines << RunStatusBar::tr("%1: %2 of %3")
                     .arg(QString::fromStdString(printableText(file.remotePath)),
                          bytesText(file.bytes), bytesText(file.size));
    }
    return lines.join(QLatin1Char('\n'));
}

QString summaryText(const QString& summary, const RunCounts& counts, std::uint64_t bytes,
                    double seconds) {
    QString text = summary;
    if (!counts.dryRun) {
        text =
            RunStatusBar::tr("%1; %2 in %3").arg(summary, bytesText(bytes), durationText(seconds));
    }
    if (counts.failed > 0 && counts.sent == 0 && counts.unchanged == 0) {
        return RunStatusBar::tr("Publishing failed: %1").arg(text);
    }
    if (counts.failed > 0) {
        return RunStatusBar::tr("Publishing ended with failures: %1").arg(text);
    }
    return text;
}

RunStatusBar::RunStatusBar(CommandDispatcher& dispatcher, QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("runStatus"));
    setSizeGripEnabled(false);
    m_progress = new ElidedLabel(this);
    m_progress->setObjectName(QStringLiteral("runProgress"));
    m_failure = new ElidedLabel(this);
    m_failure->setObjectName(QStringLiteral("failureReason"));
    m_notice = new ElidedLabel(this);
    m_notice->setObjectName(QStringLiteral("runNotice"));
    m_errorIcon = new QLabel(this);
    m_errorIcon->setObjectName(QStringLiteral("summaryIcon"));
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    m_errorIcon->setPixmap(style()
                               ->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this)
                               .pixmap(iconSize, iconSize));
    m_errorIcon->setAccessibleName(tr("Error"));
    m_showTransfers = new QPushButton(tr("Show Transfers"), this);
    m_showTransfers->setObjectName(QStringLiteral("showTransfers"));
    m_showTransfers->setFocusPolicy(Qt::NoFocus);  // the View menu's Transfers is the key's way
    m_showTransfers->setToolTip(tr("Show the transfers list with every file's state and reason"));
    connect(m_showTransfers, &QPushButton::clicked, this, [&dispatcher] {
        dispatcher.dispatch(CommandId::ShowTransfers, CommandSource::Control);
    });
    addWidget(m_errorIcon);
    m_stop = new QPushButton(tr("Stop"), this);
    m_stop->setObjectName(QStringLiteral("stop"));
    m_stop->setFocusPolicy(Qt::NoFocus);  // the form's tab order stays as it is
    m_stop->setToolTip(tr("Stop publishing (Esc)"));
    // A long path or server reply ends in "..." at the window's edge instead of widening it,
    // with a gap before the next label.
    for (QLabel* label : {m_notice, m_progress, m_failure}) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setContentsMargins(0, 0, label->fontMetrics().averageCharWidth(), 0);
        addWidget(label, 1);
    }
    addPermanentWidget(m_showTransfers);
    addPermanentWidget(m_stop);
    connect(m_stop, &QPushButton::clicked, this,
            [&dispatcher] { dispatcher.dispatch(CommandId::Stop, CommandSource::Control); });

    // Esc anywhere in the window, and only while a run goes: between runs Esc is the
    // focused control's.
    m_escape = new QAction(this);
    m_escape->setObjectName(QStringLiteral("stopShortcut"));
    m_escape->setShortcut(QKeySequence(Qt::Key_Escape));
    m_escape->setShortcutContext(Qt::WindowShortcut);
    addAction(m_escape);
    connect(m_escape, &QAction::triggered, this,
            [&dispatcher] { dispatcher.dispatch(CommandId::Stop, CommandSource::MenuOrShortcut); });
    updateVisibility();
    // The window has no fly-by help: status tips of menus and buttons are not shown here.
    if (parent != nullptr) {
        parent->installEventFilter(this);
    }
}

bool RunStatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        // Stops the event before a QMainWindow can put the tip on its status bar.
        return true;
    }
    return QStatusBar::eventFilter(watched, event);
}

// Call once for a given run: a second call would double the connections, and each notice would be
// added twice.
void RunStatusBar::follow(DesktopRun& run, StatusWindow& status) {
    connect(&run, &DesktopRun::started, this, &RunStatusBar::runStarted);
    connect(&run, &DesktopRun::progressed, this, &RunStatusBar::showProgress);
    connect(&run, &DesktopRun::uploadFailed, this, &RunStatusBar::showFailure);
    connect(&run, &DesktopRun::ended, this, &RunStatusBar::runEnded);
    connect(&run, &DesktopRun::noticed, this, &RunStatusBar::showNotice);
    connect(&run, &DesktopRun::summarized, this, &RunStatusBar::showSummary);
    connect(&status, &StatusWindow::reasonsCleared, this, &RunStatusBar::clearFailure);
}

void RunStatusBar::runStarted() {
    m_running = true;
    m_failed = false;
    m_notice->setMinimumWidth(0);
    m_runTime.start();
    m_progress->clear();
    m_notice->clear();
    clearFailure();
}

void RunStatusBar::showProgress(const PublishProgress& progress) {
    m_progress->setText(progressText(progress));
    // One file is already named in the label, so a tool tip left from several files is removed.
    m_progress->setToolTip(progress.underWay.size() > 1 ? filesUnderWayText(progress) : QString());
}

void RunStatusBar::showNotice(const QString& text) {
    // A run may have more than one thing to say before its uploads.
    const QString shown = m_notice->text().isEmpty() ? text : m_notice->text() + "  " + text;
    m_notice->setText(shown);
    m_notice->setToolTip(shown);
    updateVisibility();
}

void RunStatusBar::showNote(const QString& text) {
    m_notice->setText(text);
    m_notice->setToolTip(text);
    updateVisibility();
}

void RunStatusBar::showSummary(const QString& summary, const RunCounts& counts) {
    const double seconds = static_cast<double>(m_runTime.elapsed()) / 1000.0;
    m_notice->setText(summaryText(summary, counts, counts.bytesSent, seconds));
    m_notice->setToolTip(m_notice->text());
    // The summary whole, as far as two thirds of the bar allow (more would widen the
    // window); the latest failure's reason beside it takes what room is left.
    m_notice->setMinimumWidth(std::min(m_notice->sizeHint().width(), width() * 2 / 3));
    m_failed = counts.failed > 0;
    updateVisibility();
}

void RunStatusBar::showFailure(const QString& remotePath, const QString& reason) {
    // Both texts go in with one arg() call, so a "%2" within the path is left alone.
    m_failure->setText(QStringLiteral("%1: %2").arg(remotePath, reason));
    m_failure->setToolTip(m_failure->text());
    updateVisibility();
}

void RunStatusBar::runEnded() {
    // Notice and failure stay, and keep the bar up after the run if either has text.
    m_running = false;
    m_progress->clear();
    updateVisibility();
}

void RunStatusBar::clearFailure() {
    m_failure->clear();
    m_failure->setToolTip({});
    if (!m_running) {
        m_notice->clear();
        m_notice->setMinimumWidth(0);
        m_failed = false;
    }
    updateVisibility();
}

void RunStatusBar::updateVisibility() {
    m_progress->setVisible(m_running);
    m_stop->setVisible(m_running);
    m_escape->setEnabled(m_running);
    m_failure->setVisible(!m_failure->text().isEmpty());
    m_notice->setVisible(!m_notice->text().isEmpty());
    m_errorIcon->setVisible(m_failed && !m_running);
    m_showTransfers->setVisible(m_failed && !m_running);
    setVisible(m_running || !m_failure->text().isEmpty() || !m_notice->text().isEmpty());
}
