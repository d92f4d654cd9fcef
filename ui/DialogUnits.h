// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// Converts the dialog units the forms are drawn in to pixels with the metrics of one font:
// a horizontal unit is a quarter of its average character width, a vertical unit an eighth
// of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    // The desktop's sans font at the point size whose base units come closest to the
    // 6 x 13 pixels the forms were drawn for.
    static QFont formFont();

    int baseWidth() const { return m_baseWidth; }
    int baseHeight() const { return m_baseHeight; }
    QRect rect(int x, int y, int w, int h) const;
    QSize size(int w, int h) const;
    // Puts the widget at the place given in dialog units.
    void place(QWidget* widget, int x, int y, int w, int h) const;
    // The same for a label or check box; text wider than its place (the desktop's font
    // runs wider than the one the forms were drawn with, and more so at a fractional scale)
    // grows the widget to the right to show it whole, in the font as it is. With `rightEdge`
    // (in dialog units) it grows no further right than that and the rest to the left.
    void placeText(QWidget* widget, int x, int y, int w, int h) const;
    void placeText(QWidget* widget, int x, int y, int w, int h, int rightEdge) const;

private:
    int m_baseWidth;
    int m_baseHeight;
};
