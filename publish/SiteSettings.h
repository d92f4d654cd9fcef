// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// How a destination is published to. The defaults publish as a session always has: every
// file under its bare name into the publish directory, in one connection.
struct SiteSettings {
    // Entries under the site folder keep their folders below the publish directory, and
    // the remote folders are made as needed.
    bool keepFolders = false;
    // The local folder the kept folders are relative to; empty: the deepest folder that
    // holds every publish-list entry, worked out at each run.
    std::string siteFolder;
    // Only files that changed since they were last sent are sent.
    bool changedOnly = false;
    // Plain FTP's data connections are tried in active mode first (the server connects
    // back), instead of passive first.
    bool activeData = false;
    // Uploads over this many logins to the server at once.
    int connections = 1;  // 1..8
    // Each file goes under a temporary name and is renamed over the old one when complete.
    bool temporaryNames = false;
    // SFTP: a private key file tried after the agent and before the default keys; empty:
    // none.
    std::string identityFile = {};

    bool operator==(const SiteSettings&) const = default;
};

constexpr int kMinConnections = 1;
constexpr int kMaxConnections = 8;

// What one run changes of the destination's settings (the batch mode's flags, the
// window's Publish All).
struct SiteOverrides {
    std::optional<std::string> siteFolder;  // also turns keepFolders on
    std::optional<bool> changedOnly;        // false: every file is sent and recorded anew
    std::optional<int> connections = std::nullopt;
    std::optional<bool> temporaryNames = std::nullopt;

    SiteSettings appliedTo(SiteSettings settings) const {
        if (siteFolder) {
            settings.keepFolders = true;
            settings.siteFolder = *siteFolder;
        }
        if (changedOnly) {
            settings.changedOnly = *changedOnly;
        }
        if (connections) {
            settings.connections = *connections;
        }
        if (temporaryNames) {
            settings.temporaryNames = *temporaryNames;
        }
        return settings;
    }
};
