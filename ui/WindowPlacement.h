// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>

// The window's rectangle made to fit the room (a screen's available area, in the same
// logical pixels): no larger than it, and moved inside it, keeping its place where it fits.
QRect fittedInto(const QRect& window, const QRect& room);
