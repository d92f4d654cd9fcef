// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

// A one-line label that ends its text with "…" where the text is wider than the label, so
// that labels side by side on the status bar never seem to run into each other; text()
// and the accessible name keep the whole text.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};
