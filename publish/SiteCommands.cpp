#include "publish/SiteCommands.h"

#include "publish/PublishRecord.h"

std::string describeDestination(const Destination& d) {
    std::string text = d.user.empty() ? std::string() : d.user + " on ";
    text += d.server.empty() ? "no server yet" : d.server;
    text += d.directory.empty() ? ", the login folder" : ", publish directory " + d.directory;
    return text;
}

void forgetPublished(SessionState& s, UiServices& ui, const SiteFolders& folders) {
    ui.readForm();
    const Destination destination = destinationOf(s);
    if (ui.messageBox("Forget which files were published to " + describeDestination(destination) +
                          "?\nEvery file is then sent there again.",
                      MessageBoxType::YesNo | MessageBoxType::IconQuestion) !=
        MessageBoxResult::Yes) {
        return;
    }
    std::string error;
    const std::unique_ptr<PublishRecord> record = PublishRecord::open(folders.state, error);
    if (record && record->forget(destination)) {
        return;
    }
    ui.messageBox((record ? record->lastError() : error) + " Nothing was forgotten.",
                  MessageBoxType::Ok);
}
