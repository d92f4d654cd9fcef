// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "services/UiServices.h"
#include "session/SessionState.h"

// The fields a form shows, as the scripted services hold them between readForm and showForm.
struct FormFields {
    std::string password, localPath, serverName, transcript, userName, publishDirectory;
    std::int32_t savePassword = 0;
};

// A user-interface services object for tests: a form held in memory, answers to the
// modal calls given in advance, and a log of every call in order.
class ScriptedServices : public UiServices {
public:
    explicit ScriptedServices(SessionState& session) : m_session(session) {}

    FormFields form;                                     // what the form shows now
    std::optional<int> availableSelection;               // selectedIndex(Available)
    std::optional<int> publishSelection;                 // selectedIndex(Publish)
    std::deque<int> messageAnswers;                      // next messageBox results; IDOK when empty
    std::deque<std::optional<std::string>> fileAnswers;  // next chooseFile results; none when empty
    std::deque<std::vector<std::string>> filesAnswers;  // next chooseFiles results; none when empty
    std::deque<std::optional<ChosenFolder>> folderAnswers;  // next chooseFolder results
    int progressRange = 100;
    int progressPos = 0;
    std::string title;

    // One line per call: "readForm", "showForm", "repaint", "range N", "pos N",
    // "message TYPE TEXT", "file open|save EXT NAME FILTER", "files FILTER", "folder" (or
    // "folder with hidden" when it asks about hidden files), "title TEXT", "selected LIST".
    std::vector<std::string> calls;
    // The start folder each file or folder dialog was asked to open in, in order.
    std::vector<std::string> dialogFolders;
    // The text of every messageBox, in order.
    std::vector<std::string> messages() const;

    void readForm() override;
    void showForm() override;
    std::optional<int> selectedIndex(ListBox list) override;
    void repaintStatus() override;
    void setProgressRange(int n) override;
    void setProgressPos(int pos) override;
    int messageBox(const std::string& text, unsigned type) override;
    // Recorded as messageBox is, with the details in `details`.
    int messageBoxWithDetails(const std::string& text, const std::string& details,
                              unsigned type) override;
    std::vector<std::string> details;
    std::optional<std::string> chooseFile(FileDialogStyle style,
                                          const std::optional<std::string>& defaultExt,
                                          const std::optional<std::string>& initialName,
                                          const std::string& filter,
                                          const std::string& startFolder) override;
    std::vector<std::string> chooseFiles(const std::string& filter,
                                         const std::string& startFolder) override;
    std::optional<ChosenFolder> chooseFolder(const std::string& startFolder,
                                             bool askHidden) override;
    void setMainTitle(const std::string& text) override;

private:
    SessionState& m_session;
};
