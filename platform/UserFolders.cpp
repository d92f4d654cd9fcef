// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

// Finds the user's folders from environment variables, with the home folder as the fallback for
// the XDG ones and the user database as the fallback for HOME.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* user = getpwuid(geteuid()); user != nullptr && user->pw_dir != nullptr) {
        return user->pw_dir;
    }
    return {};
}

std::string userFolder(UserFolder which) {
    const bool config = which == UserFolder::Config;
    const char* variable = std::getenv(config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME");
    // Testing the first character rejects an empty value as well as a relative path.
    if (variable != nullptr && variable[0] == '/') {
        return std::string(variable) + "/quarvel31";
    }
    return homeFolder() + (config ? "/.config/quarvel31" : "/.local/state/quarvel31");
}
