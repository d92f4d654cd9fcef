#include "ui/CommandDispatcher.h"

void CommandDispatcher::dispatch(int id, CommandSource source) {
    runCommand(m_ui, source, [&] {
        for (CommandTarget* target : m_chain) {
            if (target->onCommand(id)) {
                return;
            }
        }
    });
}
