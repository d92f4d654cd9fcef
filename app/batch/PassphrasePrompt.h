// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// The batch mode's answer when an SSH key the server would take needs its passphrase. On
// a terminal (standard input) it asks on standard error, the typing not echoed. Without
// one nobody can be asked: it says on standard error how to go on (the SSH agent, or
// another key with --identity) and gives nothing, so the login goes on without that key.
std::optional<std::string> askPassphraseOnTerminal(const std::string& keyFile);
