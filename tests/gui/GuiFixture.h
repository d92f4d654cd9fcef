// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/CQuarvel31App.h"
#include "tests/gui/ScriptedModal.h"
#include "tests/support/TempDir.h"
#include "ui/CQuarvel31View.h"
#include "ui/DesktopRun.h"

// Runs fn inside the next modal dialog's event loop, with that dialog.
void whenModal(std::function<void(QWidget*)> fn);

// Writes a picture of the widget into the folder $QUARVEL_GUI_SHOTS names, when it is set.
void shoot(QWidget& widget, const char* name);

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// The real program's windows, offscreen, with only its modal parts scripted and the
// password key in a folder of its own.
class GuiTest : public ::testing::Test {
protected:
    void TearDown() override { closeApp(); }

    // Starts the program as `quarvel31 ARGS...`.
    void start(std::vector<std::string> args = {});
    void closeApp();

    CQuarvel31App& app() { return *m_app; }
    CMainFrame& frame() { return *m_app->mainFrame(); }
    CQuarvel31View& view() { return *m_app->view(); }
    SessionState& session() { return view().session(); }

    template <class T>
    T* child(const char* name) {
        T* found = frame().findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Waits, handling events, until the publish run under way has ended.
    void waitForRun(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void click(const char* buttonName);
    void type(const char* fieldName, const QString& text);
    // Selects a row of a list box with a click on it.
    void selectRow(const char* listName, int row);
    // Triggers the menu command with this text (menu bar items included).
    void menu(const QString& text);

    TempDir keys;
    TempDir state;  // the record of what was published
    TempDir files;
    TempDir config;  // the remembered state
    ScriptedModal modal;

private:
    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
    int m_argc = 0;
    std::unique_ptr<CQuarvel31App> m_app;
};
