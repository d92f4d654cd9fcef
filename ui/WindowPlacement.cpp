// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowPlacement.h"

#include <algorithm>

// Shrinks before moving, so that neither clamp gets an upper bound below its lower one.
QRect fittedInto(const QRect& window, const QRect& room) {
    if (room.isEmpty()) {
        return window;
    }
    QRect fitted(window.topLeft(), window.size().boundedTo(room.size()));
    // In a room from 0 to 1919, width 400 moves left 1800 to 1520.
    fitted.moveLeft(std::clamp(fitted.left(), room.left(), room.right() + 1 - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), room.top(), room.bottom() + 1 - fitted.height()));
    return fitted;
}

QRect placedOnFirstStart(QSize client, const QMargins& frame, const QRect& room) {
    const QSize outer = client.grownBy(frame);
    if (room.isEmpty()) {
        return QRect(QPoint(frame.left(), frame.top()), client);
    }
    const QPoint middle(room.left() + (room.width() - outer.width()) / 2,
                        room.top() + (room.height() - outer.height()) / 2);
    return fittedInto(QRect(middle, outer), room).marginsRemoved(frame);
}
