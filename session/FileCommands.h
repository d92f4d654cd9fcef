// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/PasswordProtector.h"
#include "services/UiServices.h"
#include "session/SessionState.h"

// The File menu's commands: New, Open, Save, Save As, and the store step they share.
// The saving ones return whether the session file was written, the opening ones whether a
// session file was read.
void newSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
bool openSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
// Open with its file already chosen (a recent session): the same question about unsaved
// changes, then the same loading.
bool openSessionFile(SessionState& s, UiServices& ui, const PasswordProtector& protector,
                     const std::string& path);
bool saveSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
bool saveSessionAs(SessionState& s, UiServices& ui, const PasswordProtector& protector);
bool storeSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);

// New's question: when the session is modified, asks whether to save it and saves on Yes
// (through its file, or Save As when it has none). Returns false when the user cancels.
bool offerToSaveChanges(SessionState& s, UiServices& ui, const PasswordProtector& protector);

// The same question before the window closes; Yes saves as Save does. Returns whether the
// window may close: not when the user cancels, nor when the save did not happen (the
// session then stays marked modified, so nothing is lost by a second try).
bool saveChangesBeforeClosing(SessionState& s, UiServices& ui, const PasswordProtector& protector);

// Loads a session file named when the program starts, as Open loads a chosen file, but
// without a dialog or a question. A relative path is made absolute.
bool openSessionPath(SessionState& s, UiServices& ui, const PasswordProtector& protector,
                     const std::string& path);
