// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/PasswordProtector.h"
#include "publish/PublishRecord.h"

// Where a run finds its destination's settings and keeps the record of what it sent.
struct SiteFolders {
    std::string config;  // holds the site settings file
    std::string state;   // holds the record of published files

    // The user's own folders: beside the trusted servers, and in the XDG state home.
    static SiteFolders user() {
        return {PasswordProtector::defaultKeyFolder(), PublishRecord::defaultFolder()};
    }
};
