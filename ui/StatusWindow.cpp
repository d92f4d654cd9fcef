#include "ui/StatusWindow.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// The transcript's line ends as the widget's: CR LF, and a CR or LF alone, each a line break.
QString displayTextOf(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

}  // namespace

StatusWindow::StatusWindow(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_updating) {
            m_edited = true;
        }
    });
}

void StatusWindow::setTranscript(const std::string& transcript) {
    if (!m_edited && transcript == m_transcript) {
        return;
    }
    m_updating = true;
    // Appending is safe only where the old text ends a line: a CR LF split across the two
    // parts would show as two breaks.
    const bool extends = !m_edited && transcript.size() > m_transcript.size() &&
                         transcript.compare(0, m_transcript.size(), m_transcript) == 0 &&
                         (m_transcript.empty() || m_transcript.back() == '\n');
    if (extends) {
        const std::string tail = transcript.substr(m_transcript.size());
        showTail(tail);
        m_transcript += tail;
    } else {
        setPlainText(displayTextOf(transcript));
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        m_transcript = transcript;
    }
    m_edited = false;
    m_updating = false;
}

void StatusWindow::appendTranscript(const std::string& tail) {
    if (tail.empty()) {
        return;
    }
    if (m_edited || (!m_transcript.empty() && m_transcript.back() != '\n')) {
        setTranscript(transcript() + tail);
        return;
    }
    m_updating = true;
    showTail(tail);
    m_transcript += tail;
    m_updating = false;
}

void StatusWindow::showTail(const std::string& tail) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(displayTextOf(tail));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::string StatusWindow::transcript() const {
    if (!m_edited) {
        return m_transcript;
    }
    return toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdString();
}

void StatusWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
