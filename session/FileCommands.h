#pragma once

#include <string>

#include "platform/PasswordProtector.h"
#include "session/SessionState.h"
#include "ui/UiServices.h"

// The File menu's commands: New, Open, Save, Save As, and the store step they share.
void newSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void openSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void saveSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void saveSessionAs(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void storeSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);

// New's question: when the session is modified, asks whether to save it and saves on Yes
// (through its file, or Save As when it has none). Returns false when the user cancels.
bool offerToSaveChanges(SessionState& s, UiServices& ui, const PasswordProtector& protector);

// Loads a session file named when the program starts, as Open loads a chosen file, but
// without a dialog or a question. A relative path is made absolute.
void openSessionPath(SessionState& s, UiServices& ui, const PasswordProtector& protector,
                     const std::string& path);
