// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ScriptedServices.h"

// Plays the user interface for a test: every service call adds a line to `calls`, then answers
// from values the test set beforehand. Modal calls take the front of their queue, and an empty
// queue gives Ok or no choice. messages() has no record of its own but parses the lines
// messageBox() wrote, so the two must agree on the format.
std::vector<std::string> ScriptedServices::messages() const {
    std::vector<std::string> texts;
    for (const auto& call : calls) {
        if (call.rfind("message ", 0) == 0) {
            // For "message 48 Disk full", the search starts at 8, after "message ", finds the
            // space at 10 and takes the text from 11.
            texts.push_back(call.substr(call.find(' ', 8) + 1));
        }
    }
    return texts;
}

// Overwrites the session's fields with the form's. showForm() copies the same seven back, so a
// field added to one belongs in the other too.
void ScriptedServices::readForm() {
    calls.push_back("readForm");
    m_session.password = form.password;
    m_session.localPath = form.localPath;
    m_session.serverName = form.serverName;
    m_session.transcript = form.transcript;
    m_session.userName = form.userName;
    m_session.publishDirectory = form.publishDirectory;
    m_session.savePassword = form.savePassword;
}

void ScriptedServices::showForm() {
    calls.push_back("showForm");
    form.password = m_session.password;
    form.localPath = m_session.localPath;
    form.serverName = m_session.serverName;
    form.transcript = m_session.transcript;
    form.userName = m_session.userName;
    form.publishDirectory = m_session.publishDirectory;
    form.savePassword = m_session.savePassword;
}

// The selection is not used up: repeated calls give the same answer until the test changes it.
std::optional<int> ScriptedServices::selectedIndex(ListBox list) {
    calls.push_back(list == ListBox::Available ? "selected available" : "selected publish");
    return list == ListBox::Available ? availableSelection : publishSelection;
}

void ScriptedServices::repaintStatus() {
    calls.push_back("repaint");
}

void ScriptedServices::setProgressRange(int n) {
    calls.push_back("range " + std::to_string(n));
    progressRange = n;
}

void ScriptedServices::setProgressPos(int pos) {
    calls.push_back("pos " + std::to_string(pos));
    progressPos = pos;
}

// The type is logged but does not affect the answer, so a test must queue a value that suits the
// buttons asked for.
int ScriptedServices::messageBox(const std::string& text, unsigned type) {
    calls.push_back("message " + std::to_string(type) + " " + text);
    if (messageAnswers.empty()) {
        return MessageBoxResult::Ok;
    }
    const int answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
}

int ScriptedServices::messageBoxWithDetails(const std::string& text, const std::string& details,
                                            unsigned type) {
    this->details.push_back(details);
    return messageBox(text, type);
}

std::optional<std::string> ScriptedServices::chooseFile(
    FileDialogStyle style, const std::optional<std::string>& defaultExt,
    const std::optional<std::string>& initialName, const std::string& filter,
    const std::string& startFolder) {
    // A missing extension or name is logged as "-": opening with neither gives "file open - -
    // FILTER".
    calls.push_back(std::string("file ") + (style == FileDialogStyle::Open ? "open " : "save ") +
                    defaultExt.value_or("-") + " " + initialName.value_or("-") + " " + filter);
    dialogFolders.push_back(startFolder);
    // An empty queue and a queued nullopt both return nothing; the latter lets a test cancel one
    // dialog and answer the next.
    if (fileAnswers.empty()) {
        return std::nullopt;
    }
    auto answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

std::vector<std::string> ScriptedServices::chooseFiles(const std::string& filter,
                                                       const std::string& startFolder) {
    calls.push_back("files " + filter);
    dialogFolders.push_back(startFolder);
    if (filesAnswers.empty()) {
        return {};
    }
    auto answer = filesAnswers.front();
    filesAnswers.pop_front();
    return answer;
}

std::optional<ChosenFolder> ScriptedServices::chooseFolder(const std::string& startFolder,
                                                           bool askHidden) {
    calls.push_back(askHidden ? "folder with hidden" : "folder");
    // The file and folder dialogs share this list, so an index in it counts across all three
    // calls.
    dialogFolders.push_back(startFolder);
    if (folderAnswers.empty()) {
        return std::nullopt;
    }
    auto answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

void ScriptedServices::setMainTitle(const std::string& text) {
    calls.push_back("title " + text);
    title = text;
}
