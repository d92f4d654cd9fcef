// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RunStatusBar.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <cmath>

#include "platform/PrintableText.h"
#include "ui/CommandDispatcher.h"
#include "ui/CommandIds.h"
#include "ui/DesktopRun.h"
#include "ui/StatusWindow.h"

namespace {

QString bytesText(std::uint64_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

QString durationText(double seconds) {
    const auto s = static_cast<long long>(std::ceil(seconds));
    if (s < 60) {
        return RunStatusBar::tr("%1 s").arg(s);
    }
    if (s < 3600) {
        return RunStatusBar::tr("%1 min %2 s").arg(s / 60).arg(s % 60);
    }
    return RunStatusBar::tr("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
}

}  // namespace

QString progressText(const PublishProgress& p) {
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

RunStatusBar::RunStatusBar(CommandDispatcher& dispatcher, QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("runStatus"));
    setSizeGripEnabled(false);
    m_progress = new QLabel(this);
    m_progress->setObjectName(QStringLiteral("runProgress"));
    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("failureReason"));
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("runNotice"));
    m_stop = new QPushButton(tr("Stop"), this);
    m_stop->setObjectName(QStringLiteral("stop"));
    m_stop->setFocusPolicy(Qt::NoFocus);  // the form's tab order stays as it is
    m_stop->setToolTip(tr("Stop publishing (Esc)"));
    // A long path or server reply is cut off at the window's edge instead of widening it.
    for (QLabel* label : {m_notice, m_progress, m_failure}) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        addWidget(label, 1);
    }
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
        return true;
    }
    return QStatusBar::eventFilter(watched, event);
}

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
    m_progress->clear();
    m_notice->clear();
    clearFailure();
}

void RunStatusBar::showProgress(const PublishProgress& progress) {
    m_progress->setText(progressText(progress));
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

void RunStatusBar::showSummary(const QString& summary) {
    m_notice->setText(summary);
    m_notice->setToolTip({});
    updateVisibility();
}

void RunStatusBar::showFailure(const QString& remotePath, const QString& reason) {
    m_failure->setText(QStringLiteral("%1: %2").arg(remotePath, reason));
    m_failure->setToolTip(m_failure->text());
    updateVisibility();
}

void RunStatusBar::runEnded() {
    m_running = false;
    m_progress->clear();
    updateVisibility();
}

void RunStatusBar::clearFailure() {
    m_failure->clear();
    m_failure->setToolTip({});
    if (!m_running) {
        m_notice->clear();
    }
    updateVisibility();
}

void RunStatusBar::updateVisibility() {
    m_progress->setVisible(m_running);
    m_stop->setVisible(m_running);
    m_escape->setEnabled(m_running);
    m_failure->setVisible(!m_failure->text().isEmpty());
    m_notice->setVisible(!m_notice->text().isEmpty());
    setVisible(m_running || !m_failure->text().isEmpty() || !m_notice->text().isEmpty());
}
