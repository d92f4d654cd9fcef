#include "publish/PublishRun.h"

#include <cstddef>

#include "platform/CException.h"

namespace {

// The client reports the directory into a buffer of 2,048 characters.
constexpr std::size_t kMaxDirectoryText = 2047;

std::string remotePathOf(const std::string& publishDirectory, const std::string& name) {
    return publishDirectory.empty() ? name : publishDirectory + "/" + name;
}

}  // namespace

std::string remoteNameOf(const std::string& entry) {
    const auto last = entry.find_last_of("/\\");
    return last == std::string::npos ? entry : entry.substr(last + 1);
}

PublishResult runPublish(SessionState& s, UiServices& ui, CInternetSession& internet,
                         const Clock& now) {
    PublishResult result;
    s.modified = 1;
    ui.readForm();

    // The bar is reset before the fields are tested, so a run that stops there resets it too.
    ui.setProgressRange(s.publishList.count());
    ui.setProgressPos(0);

    if (s.serverName.empty() || s.userName.empty() || s.password.empty()) {
        ui.messageBox("Required Information is Missing.", MessageBoxType::Ok);
        return result;
    }

    s.transcript = "Attempting Connection....Please Wait\r\n";
    ui.showForm();
    ui.repaintStatus();

    // A refused login or an unreachable server raises here and ends the command.
    auto connection = internet.GetFtpConnection(s.serverName, s.userName, s.password, 0, false);
    if (!connection) {
        result.outcome = PublishResult::Outcome::NoConnection;
        s.transcript = "Could Not Connect\r\n";
        ui.showForm();
        ui.repaintStatus();
    } else {
        result.outcome = PublishResult::Outcome::Connected;
        s.transcript = "Connection Established\r\n";
        std::string directory;
        if (!connection->GetCurrentDirectory(directory)) {
            directory.clear();
        }
        if (directory.size() > kMaxDirectoryText) {
            directory.resize(kMaxDirectoryText);
        }
        s.transcript += "Current Directory " + directory + "\r\n";
        ui.showForm();
        ui.repaintStatus();

        // The count is read anew after every file.
        for (int i = 0; i < s.publishList.count();) {
            const std::string& entry = s.publishList.at(i);
            const std::string name = remoteNameOf(entry);
            const std::string remotePath = remotePathOf(s.publishDirectory, name);
            // An entry ending in a separator names no file: it fails without asking the
            // server to store a directory path.
            if (!name.empty() && connection->PutFile(entry, remotePath)) {
                ++result.transferred;
                s.transcript += "File: " + remotePath + " successfully transfered.\r\n";
            } else {
                ++result.failed;
                s.transcript += "Unable to transfer file: " + remotePath + "\r\n";
            }
            ui.repaintStatus();
            ui.showForm();
            ++i;
            ui.setProgressPos(i);
        }

        connection->Close();
        connection.reset();
        s.transcript += "Connection Closed\r\n";
        ui.repaintStatus();
        ui.showForm();
    }

    try {
        result.logWritten = appendPublishLog(s, ui, s.transcript + "\n", now);
    } catch (const CFileException&) {
        result.logWritten = false;
        result.logError = std::current_exception();
    }
    return result;
}
