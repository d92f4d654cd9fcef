// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/SiteCommands.h"

#include "publish/PublishRecord.h"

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
