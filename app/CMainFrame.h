// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "ui/CommandDispatcher.h"
#include "ui/HelpWindow.h"

class CQuarvel31View;
class QAction;
class QDockWidget;
class QMenu;
class QToolBar;
class RememberedState;

// The main window: menu, shortcuts, the dockable toolbar and the form. It binds the help
// commands and the toolbar toggle, and asks the form before it closes. Its size and place,
// and the recent sessions of its File menu, are kept in the remembered state.
class CMainFrame : public QMainWindow, public CommandTarget {
    Q_OBJECT
public:
    // Shows the help page at path, at the section `anchor` (the top when empty); false when
    // it could not be shown.
    using HelpOpener = std::function<bool(const QString& path, const QString& anchor)>;

    // The window's size at its first start, the one the form was drawn for.
    static QSize sizeAtRest() { return {881, 578}; }

    CMainFrame(CommandDispatcher& dispatcher, UiServices& ui, QWidget* parent = nullptr);
    ~CMainFrame() override;

    void setView(CQuarvel31View* view);
    CQuarvel31View* view() const { return m_view; }
    QToolBar* toolBar() const { return m_toolBar; }
    // The transfers list's panel below the form; hidden until asked for or until a run has
    // failures.
    QDockWidget* transfersDock() const { return m_transfersDock; }
    void showTransfers(bool shown);
    // How the help page is shown; in the program's help window unless replaced.
    void setHelpOpener(HelpOpener opener) { m_openHelp = std::move(opener); }
    // The help window, once the help was shown in it; null before. Help asked for in a
    // modal dialog is shown in a help window of that dialog's instead (its child).
    HelpWindow* helpWindow() const { return m_helpWindow; }
    // Where the window's size and the recent sessions are kept; none when null.
    void setRememberedState(RememberedState* state);
    // The size and place the window had when it last closed, within the screen's room;
    // the first size, on the screen, when none is remembered.
    void restoreWindow();
    // Within the screen's available area, frame included (whose edges the window system
    // knows once the window shows).
    void fitToScreen();
    // The folder the help page is looked for from; the program's own unless replaced.
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    // The help page: beside the program, else in its installed share folder; empty if neither.
    QString helpFilePath() const;
    // The help page at the section `anchor`, in a help window of the modal dialog on the
    // screen if there is one.
    void showHelpAt(const QString& anchor) { showHelp(anchor); }
    // The session is ending and the user already agreed to close.
    void approveClose() { m_closeApproved = true; }

    bool onCommand(int id) override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void showRecentSessions();
    void buildToolBar();
    void followRuns();
    void buildTransfers();
    void placeFirst();
    QMargins frameEdges() const;
    void enableCommands(bool runActive);
    QAction* menuCommand(QMenu* menu, const QString& text, int id, const QKeySequence& keys = {});
    void showHelp(const QString& anchor);
    void enterHelpMode();
    void helpFromMenu(const QString& anchor);
    void askForHelp(const QString& anchor, CommandSource source);

    CommandDispatcher& m_dispatcher;
    UiServices& m_ui;
    CQuarvel31View* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    QAction* m_toolBarToggle = nullptr;
    QAction* m_transfersToggle = nullptr;
    QDockWidget* m_transfersDock = nullptr;
    int m_grownBy = 0;  // the height the window took on for the transfers list
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentStart = nullptr;  // the separator before the recent sessions
    std::vector<QAction*> m_recentItems;
    RememberedState* m_remembered = nullptr;
    HelpOpener m_openHelp;
    QPointer<HelpWindow> m_helpWindow;
    // The section the help command that is being dispatched asks for, when it is not the
    // focused control's (a menu item's, or the one clicked in help mode).
    std::optional<QString> m_helpAnchor;
    QString m_programFolder;
    bool m_closeApproved = false;
    // Nothing was remembered of the window: it is placed when it shows, and once more when
    // the window system tells its frame's edges after that.
    bool m_placeFirst = false;
    bool m_awaitFrame = false;  // placed before the frame's edges were known
};
