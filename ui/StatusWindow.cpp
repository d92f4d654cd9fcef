// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StatusWindow.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <cmath>

namespace {

// The transcript's line ends as the widget's: CR LF, and a CR or LF alone, each a line break.
QString displayTextOf(std::string_view text) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    // At a fractional scale (1.5 times) the style's one-pixel frame falls between device
    // pixels and its left and right edges are lost; a border of its own stays whole.
    const qreal scale = qApp->devicePixelRatio();
    if (scale != std::floor(scale)) {
        setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); }"));
    }
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_updating) {
            m_edited = true;
        }
    });
}

// A form shows its values after every command; a transcript that did not change is left
// as it is, so the window keeps where the user scrolled to.
void StatusWindow::setTranscript(const std::string& transcript) {
    if (!m_edited && transcript == m_transcript) {
        return;
    }
    showWhole(transcript);
}

void StatusWindow::replaced(std::string_view text) {
    showWhole(text);
}

void StatusWindow::showWhole(std::string_view text) {
    m_updating = true;
    setPlainText(displayTextOf(text));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_transcript.assign(text);
    m_edited = false;
    m_updating = false;
    m_reasons.clear();
    emit reasonsCleared();
}

void StatusWindow::appended(std::string_view piece) {
    if (piece.empty()) {
        return;
    }
    if (m_edited) {
        showWhole(transcript().append(piece));
        return;
    }
    // A CR LF split between two pieces is one line break: the CR already showed it.
    std::string_view shown = piece;
    if (!m_transcript.empty() && m_transcript.back() == '\r' && shown.front() == '\n') {
        shown.remove_prefix(1);
    }
    m_updating = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(displayTextOf(shown));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_transcript.append(piece);
    m_updating = false;
}

void StatusWindow::noteFailure(const QString& reason) {
    // The text ends with a line break, so the last block is the empty one after the line.
    QTextBlock line = document()->lastBlock();
    if (line.text().isEmpty() && line.previous().isValid()) {
        line = line.previous();
    }
    m_reasons.insert(line.blockNumber(), reason);
}

QString StatusWindow::reasonAt(const QPoint& viewportPoint) const {
    return m_reasons.value(cursorForPosition(viewportPoint).blockNumber());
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

bool StatusWindow::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString reason = reasonAt(help->pos());
        if (reason.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), reason, viewport());
        }
        return true;
    }
    return QPlainTextEdit::viewportEvent(event);
}
