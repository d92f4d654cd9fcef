// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <memory>
#include <optional>
#include <string>

#include "app/CMainFrame.h"
#include "app/CQuarvel31Doc.h"
#include "platform/CInternetSession.h"
#include "platform/KeyRing.h"
#include "publish/SiteFolders.h"
#include "ui/CommandDispatcher.h"
#include "ui/DesktopServices.h"
#include "ui/QtModalServices.h"
#include "ui/RememberedState.h"

class CQuarvel31View;

// What the outside world decides for one run of the desktop program.
struct DesktopOptions {
    ModalServices* modal = nullptr;        // message boxes and file dialogs; Qt's when null
    std::optional<std::string> keyFolder;  // the password key's folder; the user's when unset
    // The site settings and the record of what was sent; the user's when unset.
    std::optional<SiteFolders> siteFolders;
    const KeyRing* keyRing = nullptr;  // where a new password key is kept; none when null
    InternetTimeouts timeouts;
    // The file of what the window remembers between runs; the user's when unset.
    std::optional<std::string> stateFile;
};

// The application: owns the QApplication (unless one exists already), runs the start-up
// steps, binds About and Exit, and holds the command chain.
class CQuarvel31App : public CommandTarget {
public:
    CQuarvel31App(int& argc, char** argv, DesktopOptions options = {});
    ~CQuarvel31App() override;

    // Builds the window, loads a session file named on the command line and shows the
    // window painted. False when no window could be made.
    bool initInstance();
    int exec();

    bool onCommand(int id) override;

    CMainFrame* mainFrame() const { return m_frame.get(); }
    CQuarvel31View* view() const { return m_view; }
    CQuarvel31Doc& document() { return m_doc; }
    CommandDispatcher& dispatcher() { return m_dispatcher; }
    UiServices& services() { return m_services; }
    RememberedState& remembered() { return *m_remembered; }

private:
    std::unique_ptr<QApplication> m_ownApp;
    std::optional<std::string> m_file;
    DesktopOptions m_options;
    QtModalServices m_qtModal;
    DesktopServices m_services;
    CommandDispatcher m_dispatcher;
    CQuarvel31Doc m_doc;
    std::unique_ptr<RememberedState> m_remembered;
    std::unique_ptr<CMainFrame> m_frame;
    CQuarvel31View* m_view = nullptr;  // owned by the frame
};
