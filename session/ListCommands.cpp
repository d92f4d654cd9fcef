// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/ListCommands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "session/FolderFiles.h"
#include "session/StartFolder.h"

namespace {

const char* const kAllFiles = "All Files (*.*)|*.*||";
const char* const kAddAgainQuestion =
    "That path is already in your list of files.\nDo you wish to add it again?";

// Said for entries refused because their names hold a line break.
std::string leftOutText(std::size_t count) {
    return count == 1 ? "1 file was left out: its name holds a line break, which the list "
                        "cannot keep."
                      : std::to_string(count) +
                            " files were left out: their names hold a line break, which the "
                            "list cannot keep.";
}

// Adds the selected entry of one list to the other and removes it from the first.
void moveSelected(SessionState& s, UiServices& ui, ListBox fromBox, PathList& from, PathList& to) {
    s.modified = 1;
    ui.readForm();
    if (const auto index = ui.selectedIndex(fromBox)) {
        to.add(from.at(*index));
        from.removeAt(*index);
    }
    ui.showForm();
}

// The copy loop of the "all" moves: reads the source by index, count read anew each time.
void copyAll(const PathList& from, PathList& to) {
    for (int i = 0; i < from.count(); ++i) {
        to.add(from.at(i));
    }
}

// Files added to one list in a single sort, with the questions asked before anything goes
// in. Counts the list's entries once, so that a check of thousands of files against
// thousands of entries stays quick.
class Adding {
public:
    Adding(PathList& list, UiServices& ui, const FolderWalker& walk = walkHere)
        : m_list(list), m_ui(ui), m_walk(walk) {
        for (int i = 0; i < list.count(); ++i) {
            ++m_count[list.at(i)];
        }
    }

    // As addPath adds the field's path: one question for each exactly equal entry, the
    // files taken so far included; No leaves this file out.
    void fileAsAddPathWould(const std::string& path) {
        if (!mayBeEntry(path)) {
            ++m_leftOut;
            return;
        }
        int& equal = m_count[path];
        for (int i = 0; i < equal; ++i) {
            if (m_ui.messageBox(kAddAgainQuestion, MessageBoxType::YesNo) == MessageBoxResult::No) {
                return;
            }
        }
        ++equal;
        m_taken.push_back(path);
    }

    // The folder as one entry that stays a folder: its path with one trailing "/".
    void folderEntry(std::string path) {
        while (path.size() > 1 && path.ends_with('/')) {
            path.pop_back();
        }
        fileAsAddPathWould(path == "/" ? path : path + "/");
    }

    // Every file under the folder; those already in the list are asked about once.
    void folder(const ChosenFolder& chosen) {
        FolderFiles found = m_walk(chosen.path, chosen.includeHidden);
        if (found.cancelled) {
            return;  // the user stopped it: nothing of it is added, and nothing to tell
        }
        if (!found.found) {
            m_ui.messageBox("The folder " + chosen.path + " could not be read.",
                            MessageBoxType::Ok);
            return;
        }
        if (found.files.empty() && found.unreadable.empty()) {
            m_ui.messageBox("There are no files to add in the folder " + chosen.path + ".",
                            MessageBoxType::Ok);
            return;
        }
        const auto broken = std::remove_if(found.files.begin(), found.files.end(),
                                           [](const std::string& f) { return !mayBeEntry(f); });
        m_leftOut += static_cast<std::size_t>(found.files.end() - broken);
        found.files.erase(broken, found.files.end());
        int already = 0;
        for (const std::string& file : found.files) {
            already += m_count.contains(file) ? 1 : 0;
        }
        const bool again = already == 0 || askAddAgain(already);
        for (std::string& file : found.files) {
            int& equal = m_count[file];
            if (equal == 0 || again) {
                ++equal;
                m_taken.push_back(std::move(file));
            }
        }
        m_unreadable.insert(m_unreadable.end(), found.unreadable.begin(), found.unreadable.end());
    }

    // Everything taken, into the list at once; then what could not be read is told.
    void finish() {
        m_list.addAll(std::move(m_taken));
        m_taken.clear();
        m_ui.showForm();
        if (m_leftOut > 0) {
            m_ui.messageBox(leftOutText(m_leftOut), MessageBoxType::Ok);
        }
        if (m_unreadable.size() == 1) {
            m_ui.messageBox("The folder " + m_unreadable.front() +
                                " could not be read, and its files were not added.",
                            MessageBoxType::Ok);
        } else if (m_unreadable.size() > 1) {
            m_ui.messageBox(std::to_string(m_unreadable.size()) +
                                " folders could not be read, and their files were not added; "
                                "the first is " +
                                m_unreadable.front() + ".",
                            MessageBoxType::Ok);
        }
    }

private:
    bool askAddAgain(int already) {
        const std::string text = already == 1 ? "1 of these files is already in the list.\n"
                                                "Do you wish to add it again?"
                                              : std::to_string(already) +
                                                    " of these files are already in the list.\n"
                                                    "Do you wish to add them again?";
        return m_ui.messageBox(text, MessageBoxType::YesNo) == MessageBoxResult::Yes;
    }

    PathList& m_list;
    UiServices& m_ui;
    const FolderWalker& m_walk;
    std::unordered_map<std::string, int> m_count;  // exactly equal entries, by text
    std::vector<std::string> m_taken;
    std::vector<std::string> m_unreadable;
    std::size_t m_leftOut = 0;  // names with a line break
};

}  // namespace

const ExcludePatterns& addedFolderExcludes() {
    static const ExcludePatterns patterns = ExcludePatterns::withDefaults();
    return patterns;
}

FolderFiles walkHere(const std::string& folder, bool includeHidden) {
    return filesUnder(folder, includeHidden, nullptr, &addedFolderExcludes());
}

void addPath(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    std::error_code ec;
    if (!s.localPath.empty() && !s.localPath.ends_with('/') &&
        std::filesystem::is_directory(s.localPath, ec)) {
        s.localPath += '/';  // a folder typed stays a folder: its files are gathered at each run
    }
    if (!mayBeEntry(s.localPath)) {
        ui.messageBox(leftOutText(1), MessageBoxType::Ok);
    } else if (!s.localPath.empty()) {
        // One question for every exactly equal entry; No ends the command at once.
        for (int i = 0; i < s.availableList.count(); ++i) {
            if (s.availableList.at(i) == s.localPath &&
                ui.messageBox(kAddAgainQuestion, MessageBoxType::YesNo) == MessageBoxResult::No) {
                return;
            }
        }
        s.availableList.add(s.localPath);
    }
    ui.showForm();
}

void removeAvailable(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    if (const auto index = ui.selectedIndex(ListBox::Available)) {
        s.availableList.removeAt(*index);
    }
    ui.showForm();
}

void clearAvailable(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    s.availableList.clear();
    ui.showForm();
}

void moveToPublish(SessionState& s, UiServices& ui) {
    moveSelected(s, ui, ListBox::Available, s.availableList, s.publishList);
}

void moveAllToPublish(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    copyAll(s.availableList, s.publishList);
    clearAvailable(s, ui);
    ui.showForm();
}

void returnToAvailable(SessionState& s, UiServices& ui) {
    moveSelected(s, ui, ListBox::Publish, s.publishList, s.availableList);
}

void returnAllToAvailable(SessionState& s, UiServices& ui) {
    copyAll(s.publishList, s.availableList);
    s.modified = 1;
    ui.readForm();
    s.publishList.clear();
    ui.showForm();
}

void browseLocalPath(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    std::vector<std::string> chosen = ui.chooseFiles(kAllFiles, startFolderOf(s.localPath));
    if (chosen.size() == 1 && !mayBeEntry(chosen.front())) {
        ui.messageBox(leftOutText(1), MessageBoxType::Ok);
    } else if (chosen.size() == 1) {
        s.localPath = std::move(chosen.front());
    } else if (chosen.size() > 1) {
        Adding adding(s.availableList, ui);
        for (const std::string& path : chosen) {
            adding.fileAsAddPathWould(path);
        }
        adding.finish();
        return;
    }
    ui.showForm();
}

void addFolder(SessionState& s, UiServices& ui, const FolderWalker& walk) {
    s.modified = 1;
    ui.readForm();
    const std::optional<ChosenFolder> chosen = ui.chooseFolder(startFolderOf(s.localPath), true);
    if (!chosen) {
        ui.showForm();
        return;
    }
    Adding adding(s.availableList, ui, walk);
    adding.folder(*chosen);
    adding.finish();
}

void addFolderEntry(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    const std::optional<ChosenFolder> chosen = ui.chooseFolder(startFolderOf(s.localPath), false);
    if (!chosen) {
        ui.showForm();
        return;
    }
    Adding adding(s.availableList, ui);
    adding.folderEntry(chosen->path);
    adding.finish();
}

void addDropped(SessionState& s, UiServices& ui, ListBox list,
                const std::vector<std::string>& paths, const FolderWalker& walk) {
    s.modified = 1;
    ui.readForm();
    Adding adding(list == ListBox::Available ? s.availableList : s.publishList, ui, walk);
    for (const std::string& path : paths) {
        std::error_code ec;
        if (path.size() > 1 && path.ends_with('/') && std::filesystem::is_directory(path, ec)) {
            adding.folderEntry(path);
        } else if (std::filesystem::is_directory(path, ec)) {
            adding.folder({path, false});
        } else {
            adding.fileAsAddPathWould(path);
        }
    }
    adding.finish();
}
