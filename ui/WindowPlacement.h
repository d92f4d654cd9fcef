// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// The window's rectangle made to fit the room (a screen's available area, in the same
// logical pixels): no larger than it, and moved inside it, keeping its place where it fits.
QRect fittedInto(const QRect& window, const QRect& room);

// Where the window goes when nothing is remembered of it: its frame (the client area with
// the window manager's edges around it, `frame`) in the middle of the room and inside it,
// the client area smaller where the whole frame would not fit. The client area's rectangle.
QRect placedOnFirstStart(QSize client, const QMargins& frame, const QRect& room);
