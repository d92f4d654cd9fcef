// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "publish/Destination.h"
#include "publish/SiteFolders.h"
#include "services/UiServices.h"
#include "session/SessionState.h"

// The destination in words, for the user: "alice on ftp.example.com, publish directory www".
std::string describeDestination(const Destination& destination);

// The Forget command: reads the form, asks whether to forget what was sent to the session's
// destination, and on Yes clears its record in `folders` (forgetPublished), so that the next
// run with only changed files sends every file and remote folder again. A record that
// cannot be opened or changed is told. The session is not changed.
void forgetDestination(SessionState& s, UiServices& ui, const SiteFolders& folders);
