// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/CommandReport.h"

#include <new>

#include "platform/CException.h"

namespace {
// Turns whatever a command throws into at most one message box: runCommand catches it, and
// reportCommandError rethrows the captured exception so that its type picks the text.
constexpr std::size_t kMaxDescription = 511;
}

void reportCommandError(UiServices& ui, CommandSource source, std::exception_ptr error) {
    using namespace MessageBoxType;
    std::optional<std::string> text;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        ui.messageBox("Out of memory.", Ok | IconExclamation | SystemModal);
        return;
    } catch (const CUserException&) {
        // No box for this type, so a command can end itself quietly by throwing it.
        return;
    } catch (const CException& e) {
        text = e.description();
    } catch (...) {
        // Anything else carries no description of ours.
    }
    // An empty description counts as none, so the box is never blank.
    if (!text || text->empty()) {
        text = source == CommandSource::MenuOrShortcut ? "Command failed."
                                                       : "Internal application error.";
    } else if (text->size() > kMaxDescription) {
        // Counted in bytes: a description of 600 keeps its first 511.
        text->resize(kMaxDescription);
    }
    ui.messageBox(*text, Ok | IconStop);
}

void runCommand(UiServices& ui, CommandSource source, const std::function<void()>& command) {
    try {
        command();
    } catch (...) {
        reportCommandError(ui, source, std::current_exception());
    }
}
