#pragma once

#include <QListView>

// A list box of the form. Beyond Qt's list view it lets the keyboard make the first
// selection: with entries but none selected, Home, End and the arrow keys select an entry
// even where the key leaves the current entry where it is (Home on the first, any arrow on
// a list of one), so that a keyboard alone can pick the entry a button acts on.
class PathListView : public QListView {
public:
    explicit PathListView(QWidget* parent = nullptr) : QListView(parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
