// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "services/CommandReport.h"
#include "services/UiServices.h"

// One link of the command chain: runs the commands it binds.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // Runs the command and returns true when this target binds the id; false otherwise.
    virtual bool onCommand(int id) = 0;
};

// Offers every command to the view, the document, the main window and the application, in
// that order; the first that binds it runs it. What the command raises is shown by the
// command-error report. A command no target binds does nothing.
class CommandDispatcher {
public:
    explicit CommandDispatcher(UiServices& ui) : m_ui(ui) {}

    void setChain(std::vector<CommandTarget*> chain) { m_chain = std::move(chain); }
    void dispatch(int id, CommandSource source);

    // Where the command being dispatched came from (for a command that ends later and
    // reports its error then).
    CommandSource source() const { return m_source; }

    // While a publish run goes only the commands that may run beside it are carried out;
    // every other one is refused, whatever it came from.
    void setRunActive(bool active) { m_runActive = active; }
    bool runActive() const { return m_runActive; }
    // Stop, About and the help commands.
    static bool runsBesidePublish(int id);

private:
    UiServices& m_ui;
    std::vector<CommandTarget*> m_chain;
    CommandSource m_source = CommandSource::Control;
    bool m_runActive = false;
};
