// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QTextBrowser;

// The dynamic property that names a control's section of the help page (an id there); a
// control without one has the section of the nearest parent that has one.
inline constexpr const char* kHelpAnchor = "helpAnchor";
// The section for this widget, action or menu (a menu's highlighted item); empty for the
// top of the page.
QString helpAnchorOf(const QObject* object);

// The help page in a window of the program's own: the page's links work in it, a search
// field finds text in it, and it opens at the section it is asked for. It needs no web
// browser; only a link out of the page (http, mail) goes to the desktop's.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the page at path, at the section `anchor` (the top when empty), and raises the
    // window. False when the file cannot be read.
    bool showPage(const QString& path, const QString& anchor);
    // The next place the search field's text is found, after the present one, going round
    // at the end (backwards with `back`). False, and said beside the field, when nowhere.
    bool findNext(bool back = false);

    QTextBrowser* browser() const { return m_browser; }

private:
    QLineEdit* m_search = nullptr;
    QLabel* m_found = nullptr;
    QTextBrowser* m_browser = nullptr;
};
