// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/gui/GuiFixture.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

// Starts the real program for a test, feeds it input and takes it down again. start() has to come
// first, since the helpers reach the widgets through the program it creates; closeApp() runs from
// TearDown and copes with a start that failed. The input helpers find widgets by object name and
// send QTest events, while menu() triggers an action by its text. whenModal() must be called
// before the command that opens a dialog, because that command blocks.
void shoot(QWidget& widget, const char* name) {
    if (const char* dir = std::getenv("QUARVEL_GUI_SHOTS")) {
        widget.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name));
    }
}

void GuiTest::start(std::vector<std::string> args) {
    // The strings are complete before pointers to them are taken; a later insert could move them
    // and leave m_argv dangling.
    m_args = {"quarvel31"};
    m_args.insert(m_args.end(), args.begin(), args.end());
    m_argv.clear();
    for (auto& a : m_args) {
        m_argv.push_back(a.data());
    }
    // The closing null pointer is not counted: one extra argument gives m_argc 2 and three
    // pointers.
    m_argv.push_back(nullptr);
    m_argc = static_cast<int>(m_args.size());
    DesktopOptions options;
    options.modal = &modal;
    options.keyFolder = keys.path().string();
    // The site settings beside the trusted servers, as in the user's folder.
    options.siteFolders = SiteFolders{keys.path().string(), state.path().string()};
    // What the window remembers, in a file of the test's own that outlives a restart.
    options.stateFile = (config.path() / "quarvel31.ini").string();
    options.timeouts.connect = std::chrono::milliseconds(5000);
    options.timeouts.response = std::chrono::milliseconds(5000);
    m_app = std::make_unique<CQuarvel31App>(m_argc, m_argv.data(), options);
    // A failed ASSERT returns from start() only; the calling test goes on.
    ASSERT_TRUE(m_app->initInstance());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame()));
}

void GuiTest::closeApp() {
    // Without a main frame, view() and session() would dereference null.
    if (m_app && m_app->mainFrame()) {
        view().run().stopAndWait();
        session().modified = 0;  // no question when the test ends
    }
    m_app.reset();
}

void GuiTest::waitForRun(std::chrono::milliseconds timeout) {
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !view().runActive(); }, static_cast<int>(timeout.count())))
        << "the publish run did not end";
}

void GuiTest::click(const char* buttonName) {
    auto* button = child<QPushButton>(buttonName);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void GuiTest::type(const char* fieldName, const QString& text) {
    auto* edit = child<QLineEdit>(fieldName);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

void GuiTest::selectRow(const char* listName, int row) {
    auto* list = child<QAbstractItemView>(listName);
    ASSERT_NE(list, nullptr);
    const QModelIndex index = list->model()->index(row, 0);
    // A row scrolled out of view has its rectangle outside the viewport, and the click would miss
    // it.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

void GuiTest::menu(const QString& text) {
    // Looks at the bar and one level of menus below it. The text must match exactly, ampersand
    // included, and the first match wins.
    for (QAction* top : frame().menuBar()->actions()) {
        if (top->text() == text) {
            top->trigger();
            return;
        }
        if (top->menu()) {
            for (QAction* item : top->menu()->actions()) {
                if (item->text() == text) {
                    item->trigger();
                    return;
                }
            }
        }
    }
    ADD_FAILURE() << "no menu item " << text.toStdString();
}

void whenModal(std::function<void(QWidget*)> fn) {
    // The timer fires once an event loop runs, normally the dialog's own. `fn` is copied because
    // whenModal() has returned by then; what it captures by reference must still exist.
    QTimer::singleShot(0, [fn] {
        QWidget* modal = nullptr;
        if (QTest::qWaitFor(
                [&] { return (modal = QApplication::activeModalWidget()) != nullptr; })) {
            fn(modal);
        } else {
            ADD_FAILURE() << "no modal dialog showed";
        }
    });
}
