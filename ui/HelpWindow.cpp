// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HelpWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

// Finds the help section that belongs to a control and shows the help page in a window with its
// own search. The lookup climbs from the object through its parents, asking a menu's active item
// before the menu itself. showPage loads the page and moves to the section, while the buttons and
// the search field's Enter key all lead to findNext. That search starts at the browser's text
// cursor, so the cursor is the state that carries it from one match to the next.
QString helpAnchorOf(const QObject* object) {
    for (; object; object = object->parent()) {
        if (const auto* menu = qobject_cast<const QMenu*>(object)) {
            if (const QAction* item = menu->activeAction()) {
                const QString anchor = item->property(kHelpAnchor).toString();
                // An item without an anchor does not end the search: the menu's own property is
                // tried next, then its parents.
                if (!anchor.isEmpty()) {
                    return anchor;
                }
            }
        }
        if (const auto* tool = qobject_cast<const QToolButton*>(object)) {
            if (const QAction* action = tool->defaultAction()) {
                return action->property(kHelpAnchor).toString();
            }
        }
        const QString anchor = object->property(kHelpAnchor).toString();
        if (!anchor.isEmpty()) {
            return anchor;
        }
    }
    return {};
}

namespace {

// The search field: Enter finds the next place, Shift+Enter the one before.
class SearchField : public QLineEdit {
public:
    SearchField(HelpWindow* window, QWidget* parent) : QLineEdit(parent), m_window(window) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // Enter is used up here and never reaches QLineEdit, so the field emits no
            // returnPressed for it.
            m_window->findNext((event->modifiers() & Qt::ShiftModifier) != 0);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    HelpWindow* m_window;
};

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(tr("Quarvel Help"));
    resize(720, 640);

    auto* searchRow = new QHBoxLayout;
    auto* searchLabel = new QLabel(tr("&Find:"), this);
    m_search = new SearchField(this, this);
    m_search->setObjectName(QStringLiteral("helpSearch"));
    m_search->setClearButtonEnabled(true);
    m_search->setPlaceholderText(tr("Text to find on this page"));
    searchLabel->setBuddy(m_search);
    auto* next = new QPushButton(tr("&Next"), this);
    next->setObjectName(QStringLiteral("helpFindNext"));
    next->setAutoDefault(false);
    auto* previous = new QPushButton(tr("&Previous"), this);
    previous->setObjectName(QStringLiteral("helpFindPrevious"));
    previous->setAutoDefault(false);
    m_found = new QLabel(this);
    m_found->setObjectName(QStringLiteral("helpFound"));
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(next);
    searchRow->addWidget(previous);
    searchRow->addWidget(m_found);

    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("helpPage"));
    m_browser->setAccessibleName(tr("Help page"));
    m_browser->setOpenLinks(true);
    m_browser->setOpenExternalLinks(true);  // links out of the page: the desktop's browser

    auto* column = new QVBoxLayout(this);
    column->addLayout(searchRow);
    column->addWidget(m_browser, 1);

    connect(next, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(previous, &QPushButton::clicked, this, [this] { findNext(true); });
    // "Not found" was said of the old text, so any edit wipes it.
    connect(m_search, &QLineEdit::textChanged, m_found, &QLabel::clear);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus();
        // With the old text selected, typing replaces it.
        m_search->selectAll();
    });
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

bool HelpWindow::showPage(const QString& path, const QString& anchor) {
    // Tested before the browser is touched, so a failure here leaves the page on show as it was.
    if (!QFileInfo(path).isReadable()) {
        return false;
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (!anchor.isEmpty()) {
        url.setFragment(anchor);
    }
    // The page shown already is not read again; only its place changes.
    m_browser->setSource(url);
    if (anchor.isEmpty()) {
        m_browser->verticalScrollBar()->setValue(0);
    }
    // A readable file can still give an empty document; the window is then not brought up.
    if (m_browser->document()->isEmpty()) {
        return false;
    }
    show();
    // The window may already be open behind others, where show alone would change nothing.
    raise();
    activateWindow();
    return true;
}

bool HelpWindow::findNext(bool back) {
    const QString text = m_search->text();
    if (text.isEmpty()) {
        m_found->clear();
        return false;
    }
    const QTextDocument::FindFlags flags =
        back ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // A match becomes the cursor's selection, so the next call goes on from there.
    bool found = m_browser->find(text, flags);
    if (!found) {  // round from the other end
        // Kept because the jump to the other end loses the reader's place. With the cursor past
        // the last match, a forward search fails, restarts at the top and finds the first one;
        // only if that fails too is the old cursor put back.
        const QTextCursor before = m_browser->textCursor();
        m_browser->moveCursor(back ? QTextCursor::End : QTextCursor::Start);
        found = m_browser->find(text, flags);
        if (!found) {
            m_browser->setTextCursor(before);
        }
    }
    // A match found by going round counts as found, so the label is emptied.
    m_found->setText(found ? QString() : tr("Not found"));
    return found;
}
