#pragma once

#include "services/UiServices.h"
#include "session/SessionState.h"

// The commands behind the list buttons of the form. Each sets modified, reads the form,
// does its work and shows the form again.
void addPath(SessionState& s, UiServices& ui);
void removeAvailable(SessionState& s, UiServices& ui);
void clearAvailable(SessionState& s, UiServices& ui);
void moveToPublish(SessionState& s, UiServices& ui);
void moveAllToPublish(SessionState& s, UiServices& ui);
void returnToAvailable(SessionState& s, UiServices& ui);
void returnAllToAvailable(SessionState& s, UiServices& ui);
