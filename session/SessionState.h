// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "session/PathList.h"

// The one record of a publishing session. Flags are 0 or 1.
struct SessionState {
    PathList availableList;
    PathList publishList;
    std::string password;
    std::string localPath;
    std::string serverName;
    std::string transcript;  // the status window's text; lines end with CR LF
    std::string userName;
    std::string publishDirectory;
    std::int32_t savePassword = 0;
    std::int32_t resetLog = 0;
    std::string logFilePath;
    std::int32_t modified = 0;  // changed since the last New, Save or Save As
    std::string sessionPath;    // full path of the session file; empty when there is none
};

// Empties the session for New. savePassword and modified keep their values.
void resetSession(SessionState& session);
