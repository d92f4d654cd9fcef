// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace {

// Scales form coordinates to pixels by a font's two base units. The constructor measures the font
// once; rect and size scale by those numbers, and place and placeText give the result to a widget.
// formFont measures candidate fonts the same way, looking for the one nearest the two sizes here.
constexpr int kDrawnWidth = 6;
constexpr int kDrawnHeight = 13;

// Rounds a * b / c to the nearest integer, as the platform's MulDiv does.
int mulDiv(int a, int b, int c) {
    // Widened before multiplying so that the product cannot overflow an int. Half the divisor is
    // added with the product's sign, as division truncates: 3 * 6 / 4 gives 20 / 4 = 5, and -3
    // gives -5.
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    m_baseWidth = metrics.averageCharWidth();
    m_baseHeight = metrics.height();
}

QFont DialogUnits::formFont() {
    // Worked out on the first call and kept for the rest of the run.
    static const QFont chosen = [] {
        QFont base = QApplication::font();
        base.setStyleHint(QFont::SansSerif);
        base.setBold(false);
        base.setItalic(false);
        QFont best = base;
        int bestDistance = -1;
        // Half points, from small print up to twice the usual desktop size.
        for (int halfPoints = 10; halfPoints <= 36; ++halfPoints) {
            QFont candidate = base;
            candidate.setPointSizeF(halfPoints / 2.0);
            const DialogUnits units(candidate);
            const int distance = std::abs(units.baseWidth() - kDrawnWidth) +
                                 std::abs(units.baseHeight() - kDrawnHeight);
            // The -1 lets the first candidate in; on a tie the smaller size stays.
            if (bestDistance < 0 || distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
        return best;
    }();
    return chosen;
}

QRect DialogUnits::rect(int x, int y, int w, int h) const {
    return {mulDiv(x, m_baseWidth, 4), mulDiv(y, m_baseHeight, 8), mulDiv(w, m_baseWidth, 4),
            mulDiv(h, m_baseHeight, 8)};
}

QSize DialogUnits::size(int w, int h) const {
    return {mulDiv(w, m_baseWidth, 4), mulDiv(h, m_baseHeight, 8)};
}

void DialogUnits::place(QWidget* widget, int x, int y, int w, int h) const {
    widget->setGeometry(rect(x, y, w, h));
}

void DialogUnits::placeText(QWidget* widget, int x, int y, int w, int h) const {
    QRect place = rect(x, y, w, h);
    place.setWidth(std::max(place.width(), widget->sizeHint().width()));
    widget->setGeometry(place);
}

void DialogUnits::placeText(QWidget* widget, int x, int y, int w, int h, int rightEdge) const {
    QRect place = rect(x, y, w, h);
    const int needed = widget->sizeHint().width();
    const int edge = mulDiv(rightEdge, m_baseWidth, 4);
    if (needed > place.width()) {
        const int right = std::min(place.left() + needed, std::max(edge, place.right() + 1));
        place.setLeft(right - needed);
        place.setRight(right - 1);
    }
    widget->setGeometry(place);
}
