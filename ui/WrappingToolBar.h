// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QToolBar>

// The main window's toolbar. Docked, it is Qt's toolbar. Floating in its own small window,
// its right edge can be dragged to make the window narrower or wider; the buttons then wrap
// into as many rows as that width needs, and the window's height follows the rows. (Qt's
// floating toolbar keeps one row and hides what does not fit behind a menu button.)
class WrappingToolBar : public QToolBar {
public:
    explicit WrappingToolBar(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    void setWrapping(bool on);
    void fitHeightToRows();
    bool onResizeEdge(const QPoint& pos) const;

    int m_grabbedFromRight = -1;  // while the edge is dragged: the press's distance from it
    bool m_fitting = false;
};
