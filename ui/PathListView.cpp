#include "ui/PathListView.h"

#include <QKeyEvent>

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

}  // namespace

void PathListView::keyPressEvent(QKeyEvent* event) {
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
