// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/SiteCommands.h"

#include "publish/PublishRecord.h"
#include "publish/SiteSettingsFile.h"

// Asks the user before the record of what was published to the form's destination is dropped,
// naming that destination in words: with no user, server or directory it reads "no server yet, the
// login folder".
std::string describeDestination(const Destination& d) {
    std::string text = d.user.empty() ? std::string() : d.user + " on ";
    text += d.server.empty() ? "no server yet" : d.server;
    text += d.directory.empty() ? ", the login folder" : ", publish directory " + d.directory;
    return text;
}

void forgetDestination(SessionState& s, UiServices& ui, const SiteFolders& folders) {
    ui.readForm();
    const Destination destination = destinationOf(s);
    // Any answer but Yes, a closed box included, leaves the record as it is.
    if (ui.messageBox("Forget which files were published to " + describeDestination(destination) +
                          "?\nEvery file is then sent there again.",
                      MessageBoxType::YesNo | MessageBoxType::IconQuestion) !=
        MessageBoxResult::Yes) {
        return;
    }
    // A returned text means failure; success shows no message.
    if (const auto problem = forgetPublished(folders.state, destination)) {
        ui.messageBox(*problem + " Nothing was forgotten.", MessageBoxType::Ok);
    }
}

void offerSettingsToNewDestination(const Destination& earlier, const Destination& now,
                                   UiServices& ui, const SiteFolders& folders) {
    if (normalised(earlier) == normalised(now) || now.server.empty()) {
        return;
    }
    const SiteSettingsFile file(folders.config);
    const SiteSettingsFile::Loaded before = file.load(earlier);
    if (!before.found || before.problem) {
        return;  // nothing to carry; a file that cannot be used is told by the run
    }
    const SiteSettingsFile::Loaded after = file.load(now);
    if (after.found || after.problem) {
        return;
    }
    if (ui.messageBox("The destination changed from " + describeDestination(earlier) + " to " +
                          describeDestination(now) +
                          ". The publishing options set for the earlier one do not apply to "
                          "the new one, which would be published to with the defaults.\n\n"
                          "Use the same publishing options for " +
                          describeDestination(now) + "?",
                      MessageBoxType::YesNo | MessageBoxType::IconQuestion) !=
        MessageBoxResult::Yes) {
        return;
    }
    if (const auto problem = file.save(now, before.settings)) {
        ui.messageBox(*problem, MessageBoxType::Ok);
    }
}
