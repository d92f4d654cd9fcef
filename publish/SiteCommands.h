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

// Before a run in the window, when the form names another destination than `earlier` (the
// one the session was opened with or last ran to): where `earlier` has site settings and
// the new one has none, asks whether to carry them over, and Yes copies them to the new
// destination in `folders`. Without them the run would publish with the defaults, every
// file under its bare name, only because the address was corrected. A file that cannot be
// read or written is told; the session is not changed.
void offerSettingsToNewDestination(const Destination& earlier, const Destination& now,
                                   UiServices& ui, const SiteFolders& folders);
