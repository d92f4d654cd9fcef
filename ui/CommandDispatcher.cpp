// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CommandDispatcher.h"

#include "ui/CommandIds.h"

// Offers a command along the chain until one target takes it, unless a publish run under way bars
// it.
void CommandDispatcher::dispatch(int id, CommandSource source) {
    if (m_runActive && !runsBesidePublish(id)) {
        return;
    }
    // Kept so that a dispatch nested in another gives the outer command its source back.
    const CommandSource outer = m_source;
    m_source = source;
    runCommand(m_ui, source, [&] {
        for (CommandTarget* target : m_chain) {
            if (target->onCommand(id)) {
                // Leaves only the lambda, so the source is still restored below.
                return;
            }
        }
    });
    m_source = outer;
}

bool CommandDispatcher::runsBesidePublish(int id) {
    switch (id) {
        case CommandId::Stop:
        case CommandId::About:
        case CommandId::HelpTopics:
        case CommandId::DefaultHelp:
        case CommandId::ContextHelp:
        case CommandId::HelpMode:
        case CommandId::ToggleTransfers:
        case CommandId::ShowTransfers:
            return true;
        default:
            return false;
    }
}
