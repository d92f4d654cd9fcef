// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PathListView.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <system_error>

namespace {

bool movesTheSelection(int key) {
    switch (key) {
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return true;
        default:
            return false;
    }
}

// The local files and folders a drag carries; a drag of anything else carries none.
std::vector<std::string> localPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile().toStdString());
        }
    }
    return paths;
}

}  // namespace

PathListView::PathListView(QWidget* parent) : QListView(parent) {
    setAcceptDrops(true);
    setDropIndicatorShown(false);  // the entries go to their sorted places, not where dropped
}

void PathListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && onDelete) {
        onDelete();
        event->accept();
        return;
    }
    const bool firstSelection = movesTheSelection(event->key()) && model() &&
                                model()->rowCount(rootIndex()) > 0 &&
                                !selectionModel()->hasSelection();
    if (firstSelection && !currentIndex().isValid()) {
        // Qt moves from the first entry when there is no current one, End included.
        selectionModel()->setCurrentIndex(model()->index(0, 0, rootIndex()),
                                          QItemSelectionModel::NoUpdate);
    }
    QListView::keyPressEvent(event);
    // Qt selects only when the current entry moves; where it stayed, it is the one meant.
    if (firstSelection && !selectionModel()->hasSelection() && currentIndex().isValid()) {
        selectionModel()->setCurrentIndex(currentIndex(), QItemSelectionModel::ClearAndSelect);
    }
}

void PathListView::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

// Files from a file manager are copied in, never moved: the files stay where they are.
void PathListView::dragMoveEvent(QDragMoveEvent* event) {
    if (onDrop && acceptDrops() && !localPaths(event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PathListView::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = localPaths(event->mimeData());
    if (!onDrop || !acceptDrops() || paths.empty()) {
        event->ignore();
        return;
    }
    // With Ctrl held a folder goes in as one entry that stays a folder, marked by its
    // trailing "/"; without, any trailing "/" a file manager gave is dropped.
    const bool asEntries = event->modifiers().testFlag(Qt::ControlModifier);
    for (std::string& path : paths) {
        while (path.size() > 1 && path.ends_with('/')) {
            path.pop_back();
        }
        std::error_code ec;
        if (asEntries && std::filesystem::is_directory(path, ec) && path != "/") {
            path += '/';
        }
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    onDrop(std::move(paths));
}
