// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/SessionState.h"

// Clears the record in place, field by field, so a field added to SessionState keeps its old value
// until it is listed here.
void resetSession(SessionState& s) {
    s.sessionPath.clear();
    s.serverName.clear();
    s.userName.clear();
    s.password.clear();
    s.localPath.clear();
    s.transcript.clear();
    s.publishDirectory.clear();
    s.logFilePath.clear();
    s.resetLog = 0;
    s.availableList.clear();
    s.publishList.clear();
}
