// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/FileCommands.h"

#include <filesystem>

#include "QuarvelVersion.h"

#include "session/SessionFile.h"
#include "session/StartFolder.h"

namespace {

// Carries out New, Open, Save and Save As on a SessionState, reaching the form, title and dialogs
// through UiServices. Opening ends in loadSessionPath and saving in storeSession; both work on
// sessionPath, so it has to be set before they are called. The modified flag decides whether the
// user is asked about saving, and saveSession and saveSessionAs clear it themselves after
// storeSession returns.
const std::string kTitle = "Quarvel v" QUARVEL_VERSION;
const std::string kFilter = "Quarvel Files (*.wu)|*.wu|All Files (*.*)|*.*||";
const std::string kSaveQuestion = "Do you wish to save the current settings?";
const std::string kPasswordUnreadable =
    "The saved password could not be read. Please type the password again.";

// Opens in the folder of the session file, when there is one.
std::optional<std::string> chooseSessionFile(const SessionState& s, UiServices& ui,
                                             FileDialogStyle style) {
    return ui.chooseFile(style, "wu", "*.wu", kFilter, startFolderOf(s.sessionPath));
}

// Empties the session as New does once its question is answered.
void resetToNew(SessionState& s, UiServices& ui) {
    resetSession(s);
    ui.setMainTitle(kTitle);
    s.modified = 0;
    // Without this the form would keep the old values, and the next readForm would bring them back
    // into the session.
    ui.showForm();
}

// Reads the file at sessionPath into the session and shows it; false when it could not.
bool loadSessionPath(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    const SessionFileRead read = readSessionFile(s, s.sessionPath, protector);
    // Returning here leaves the transcript, the title and the form as they were.
    if (!read) {
        ui.messageBox("Unable to open file " + s.sessionPath + ".", MessageBoxType::Ok);
        return false;
    }
    // Emptied before showForm, which copies the transcript to the form as well.
    s.transcript.clear();
    ui.setMainTitle(kTitle + " - " + s.sessionPath);
    ui.showForm();
    // Said now, with the session in view, rather than as a missing field at Publish.
    if (read.passwordUnreadable) {
        ui.messageBox(kPasswordUnreadable, MessageBoxType::Ok);
    }
    return true;
}

}  // namespace

bool storeSession(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    // Takes in what was typed since the last read; without it the file would get stale values.
    ui.readForm();
    if (!writeSessionFile(s, s.sessionPath, protector)) {
        ui.messageBox("Unable to open file. " + s.sessionPath, MessageBoxType::Ok);
        return false;
    }
    ui.setMainTitle(kTitle + " - " + s.sessionPath);
    ui.showForm();
    return true;
}

bool offerToSaveChanges(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    if (!s.modified) {
        return true;
    }
    const int answer = ui.messageBox(kSaveQuestion, MessageBoxType::YesNoCancel);
    if (answer == MessageBoxResult::Yes) {
        if (!s.sessionPath.empty()) {
            storeSession(s, ui, protector);
        } else {
            saveSessionAs(s, ui, protector);
        }
        return true;
    }
    // No goes on without saving; Cancel gives false, and the caller then leaves the session as it
    // is.
    return answer == MessageBoxResult::No;
}

bool saveChangesBeforeClosing(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    if (!s.modified) {
        return true;
    }
    const int answer = ui.messageBox(kSaveQuestion, MessageBoxType::YesNoCancel);
    if (answer == MessageBoxResult::No) {
        return true;
    }
    if (answer == MessageBoxResult::Yes) {
        // The result counts here, unlike in offerToSaveChanges: with no file yet, cancelling the
        // Save As dialog also keeps the window open.
        if (saveSession(s, ui, protector)) {
            return true;
        }
        s.modified = 1;  // Save clears the flag even when nothing was written
    }
    return false;
}

void newSession(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    if (offerToSaveChanges(s, ui, protector)) {
        resetToNew(s, ui);
    }
}

bool openSession(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    const auto path = chooseSessionFile(s, ui, FileDialogStyle::Open);
    // The file is chosen before the question about unsaved changes, so cancelling the dialog ends
    // the command with no question and the session untouched.
    return path && openSessionFile(s, ui, protector, *path);
}

bool openSessionFile(SessionState& s, UiServices& ui, const PasswordProtector& protector,
                     const std::string& path) {
    // A cancelled question keeps the session; the file is then read into it all the same.
    newSession(s, ui, protector);
    // Set only after newSession, because a Yes there saves to the old sessionPath. Set earlier, it
    // would write the old session over the file about to be read.
    s.sessionPath = path;
    return loadSessionPath(s, ui, protector);
}

bool saveSession(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    if (s.sessionPath.empty()) {
        return saveSessionAs(s, ui, protector);
    }
    const bool written = storeSession(s, ui, protector);
    s.modified = 0;
    return written;
}

bool saveSessionAs(SessionState& s, UiServices& ui, const PasswordProtector& protector) {
    const auto path = chooseSessionFile(s, ui, FileDialogStyle::Save);
    // A cancelled dialog keeps both the old path and the modified flag.
    if (!path) {
        return false;
    }
    // storeSession writes to this path and shows it in the title, and later saves go there too.
    s.sessionPath = *path;
    const bool written = storeSession(s, ui, protector);
    s.modified = 0;
    return written;
}

bool openSessionPath(SessionState& s, UiServices& ui, const PasswordProtector& protector,
                     const std::string& path) {
    // Called directly because newSession would ask about unsaved changes.
    resetToNew(s, ui);
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    // With /home/me as the current directory, "site.wu" becomes "/home/me/site.wu", so later saves
    // no longer depend on that directory. If it cannot be resolved, the path is used as given.
    s.sessionPath = error ? path : full.string();
    return loadSessionPath(s, ui, protector);
}
