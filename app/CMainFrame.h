// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <functional>

#include "ui/CommandDispatcher.h"

class CQuarvel31View;
class QAction;
class QToolBar;

// The main window: menu, shortcuts, the dockable toolbar and the form. It binds the help
// commands and the toolbar toggle, and asks the form before it closes.
class CMainFrame : public QMainWindow, public CommandTarget {
    Q_OBJECT
public:
    // Shows the help page at path; false when it could not be shown.
    using HelpOpener = std::function<bool(const QString& path)>;

    CMainFrame(CommandDispatcher& dispatcher, UiServices& ui, QWidget* parent = nullptr);

    void setView(CQuarvel31View* view);
    CQuarvel31View* view() const { return m_view; }
    QToolBar* toolBar() const { return m_toolBar; }
    // How the help page is shown; the desktop's browser unless replaced.
    void setHelpOpener(HelpOpener opener) { m_openHelp = std::move(opener); }
    // The folder the help page is looked for from; the program's own unless replaced.
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    // The help page: beside the program, else in its installed share folder; empty if neither.
    QString helpFilePath() const;
    // The session is ending and the user already agreed to close.
    void approveClose() { m_closeApproved = true; }

    bool onCommand(int id) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void buildToolBar();
    void followRuns();
    void enableCommands(bool runActive);
    QAction* menuCommand(QMenu* menu, const QString& text, int id, const QKeySequence& keys = {});
    void showHelp();
    void enterHelpMode();
    void helpFromMenu();

    CommandDispatcher& m_dispatcher;
    UiServices& m_ui;
    CQuarvel31View* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    QAction* m_toolBarToggle = nullptr;
    HelpOpener m_openHelp;
    QString m_programFolder;
    bool m_closeApproved = false;
};
