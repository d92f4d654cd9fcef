// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QPlainTextEdit>
#include <string>
#include <string_view>

#include "publish/Transcript.h"

// The read-only status window. It shows the transcript as plain lines and keeps the
// transcript as it was given (CR LF line ends) beside the widget, so reading it back gives
// exactly what was shown. During a run it is a sink of the run's transcript; the line of an
// upload that failed can carry the reason, shown as the line's tool tip.
class StatusWindow : public QPlainTextEdit, public TranscriptSink {
    Q_OBJECT
public:
    explicit StatusWindow(QWidget* parent = nullptr);

    // Shows this whole transcript; nothing changes when it is the one shown already.
    void setTranscript(const std::string& transcript);
    std::string transcript() const;

    // The run's transcript, as the run writes it (GUI thread).
    void replaced(std::string_view text) override;
    void appended(std::string_view piece) override;

    // The last line shown tells of an upload that failed for this reason.
    void noteFailure(const QString& reason);
    // The reason noted for the line at this point of the viewport, or an empty string.
    QString reasonAt(const QPoint& viewportPoint) const;

signals:
    // The whole text was replaced, and with it every reason noted.
    void reasonsCleared();

protected:
    // The window takes Enter (it does not reach the form's default button).
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void showWhole(std::string_view text);

    std::string m_transcript;
    QHash<int, QString> m_reasons;  // by the line's block number
    bool m_edited = false;          // the widget's text changed other than through this class
    bool m_updating = false;
};
