// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WrappingToolBar.h"

#include <QLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>

namespace {
constexpr int kEdgeWidth = 5;  // the strip at the right edge that resizes
}

WrappingToolBar::WrappingToolBar(QWidget* parent) : QToolBar(parent) {
    // Queued: Qt folds the toolbar up itself right after it tells that it floats.
    connect(
        this, &QToolBar::topLevelChanged, this, [this] { setWrapping(isFloating()); },
        Qt::QueuedConnection);
}

// Qt's toolbar layout wraps its items into rows only in its "expanded" state, which its
// own extension button turns on while docked. Floating, that state is set here (through
// the layout's slot, the one way in) and kept; the extension button, which has nothing
// left to show, is shrunk to nothing.
void WrappingToolBar::setWrapping(bool on) {
    QMetaObject::invokeMethod(layout(), "setExpanded", Q_ARG(bool, on));
    if (auto* extension = findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
        extension->setMaximumSize(on ? QSize(0, 0) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }
    if (on) {
        fitHeightToRows();
    }
}

// The rows start below the top margin; the window ends the same margin below the last.
void WrappingToolBar::fitHeightToRows() {
    if (!isFloating() || m_fitting) {
        return;
    }
    int top = height();
    int bottom = 0;
    for (QAction* action : actions()) {
        if (QWidget* item = widgetForAction(action); item && !item->isHidden()) {
            top = std::min(top, item->y());
            bottom = std::max(bottom, item->geometry().bottom() + 1);
        }
    }
    if (bottom == 0 || bottom + top == height()) {
        return;
    }
    m_fitting = true;
    resize(width(), bottom + top);
    m_fitting = false;
}

bool WrappingToolBar::onResizeEdge(const QPoint& pos) const {
    return isFloating() && pos.x() >= width() - kEdgeWidth;
}

bool WrappingToolBar::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && onResizeEdge(mouse->position().toPoint())) {
                m_grabbedFromRight = width() - mouse->position().toPoint().x();
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_grabbedFromRight >= 0) {
                const int x = static_cast<QMouseEvent*>(event)->position().toPoint().x();
                resize(std::max(minimumSizeHint().width(), x + m_grabbedFromRight), height());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_grabbedFromRight >= 0) {
                m_grabbedFromRight = -1;
                return true;
            }
            break;
        case QEvent::Leave:
            // Qt folds an expanded toolbar up again when the mouse leaves it.
            if (isFloating()) {
                return QWidget::event(event);
            }
            break;
        default:
            break;
    }
    const bool handled = QToolBar::event(event);

    switch (event->type()) {
        case QEvent::HoverMove:
            if (onResizeEdge(static_cast<QHoverEvent*>(event)->position().toPoint())) {
                setCursor(Qt::SizeHorCursor);
            }
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            fitHeightToRows();
            break;
        default:
            break;
    }
    return handled;
}
