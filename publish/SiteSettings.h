// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // With changed files only: the server's listing of each folder is read first, and a
    // file missing there or of another size than recorded is sent again. Off, the record
    // alone is believed.
    bool checkServer = true;
    // Files this program published here that are no longer among the entries are removed
    // from the server once every upload succeeded, and the folders it made that are left
    // empty with them. Nothing the record does not hold is ever removed.
    bool deleteRemoved = false;
    // With deleteRemoved: the files of entries the exclude patterns now leave out are
    // removed too. Off, they stay on the server, and ours.
    bool deleteExcluded = false;
    // With deleteRemoved: a run removes at most this many files. Nothing: a run that would
    // remove every file published to the destination, or more than half of them where
    // there are more than 20, removes none.
    std::optional<std::uint64_t> maxDelete;
    // Patterns of files never published (see ExcludePatterns), after the defaults; matched
    // below the site folder, or below the deepest folder holding every entry.
    std::vector<std::string> exclude;
    // SFTP: a private key file tried after the agent and before the default keys; empty:
    // none.
    std::string identityFile = {};
    // Bytes a second that the whole run may send, over all its connections together; 0: no
    // limit.
    std::uint64_t limitRate = 0;
    // Plain FTP in passive mode goes over our own control connection, whose commands run
    // ahead of their replies ("pipelined"), instead of libcurl's; every other way of
    // connecting stays with libcurl.
    bool pipelinedFtp = false;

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
    std::optional<bool> checkServer = std::nullopt;
    std::optional<bool> deleteRemoved = std::nullopt;
    std::optional<bool> deleteExcluded = std::nullopt;
    std::optional<std::uint64_t> maxDelete = std::nullopt;
    std::optional<std::uint64_t> limitRate = std::nullopt;  // 0: none for this run
    std::optional<bool> pipelinedFtp = std::nullopt;
    std::vector<std::string> exclude = {};  // after the destination's own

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
        if (checkServer) {
            settings.checkServer = *checkServer;
        }
        if (deleteRemoved) {
            settings.deleteRemoved = *deleteRemoved;
        }
        if (limitRate) {
            settings.limitRate = *limitRate;
        }
        if (deleteExcluded) {
            settings.deleteExcluded = *deleteExcluded;
        }
        if (maxDelete) {
            settings.maxDelete = maxDelete;
        }
        if (pipelinedFtp) {
            settings.pipelinedFtp = *pipelinedFtp;
        }
        settings.exclude.insert(settings.exclude.end(), exclude.begin(), exclude.end());
        return settings;
    }
};
