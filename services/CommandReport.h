// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <functional>

#include "services/UiServices.h"

// Where a command came from decides the text shown for an error without a description.
enum class CommandSource {
    MenuOrShortcut,  // a menu item or a keyboard shortcut
    Control,         // a toolbar or form button, or any other window message
};

// Runs one command; whatever it raises ends it there and is shown through the services.
void runCommand(UiServices& ui, CommandSource source, const std::function<void()>& command);

// Shows the report for an error that ended a command.
void reportCommandError(UiServices& ui, CommandSource source, std::exception_ptr error);
