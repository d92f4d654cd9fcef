#pragma once

#include "platform/PasswordProtector.h"
#include "session/SessionState.h"
#include "ui/UiServices.h"

// The File menu's commands: New, Open, Save, Save As, and the store step they share.
void newSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void openSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void saveSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void saveSessionAs(SessionState& s, UiServices& ui, const PasswordProtector& protector);
void storeSession(SessionState& s, UiServices& ui, const PasswordProtector& protector);

// Loads a session file named when the program starts, as Open does after its dialog.
void openSessionPath(SessionState& s, UiServices& ui, const PasswordProtector& protector,
                     const std::string& path);
