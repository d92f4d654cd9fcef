// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QListView>
#include <functional>
#include <string>
#include <vector>

// A list box of the form. Beyond Qt's list view it lets the keyboard make the first
// selection: with entries but none selected, Home, End and the arrow keys select an entry
// even where the key leaves the current entry where it is (Home on the first, any arrow on
// a list of one), so that a keyboard alone can pick the entry a button acts on. The Delete
// key and files dropped on it from a file manager are handed to its owner.
class PathListView : public QListView {
public:
    explicit PathListView(QWidget* parent = nullptr);

    // Delete pressed in the list.
    std::function<void()> onDelete;
    // Local files and folders dropped on the list: their full paths, in the drop's order.
    std::function<void(std::vector<std::string>)> onDrop;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
