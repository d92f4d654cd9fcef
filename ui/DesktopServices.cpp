// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopServices.h"

#include <QFileInfo>

#include "ui/CQuarvel31View.h"
#include "ui/GuiThread.h"
#include "ui/RememberedState.h"

namespace {

const std::string kAnyDialog = "last";

// The kind of a file dialog, which its last folder is kept under: what it chooses and the
// first pattern of its filter ("file-wu" for the session files, "files-all", "folder").
std::string dialogKind(const char* chooses, const std::string& filter) {
    std::string kind = chooses;
    const std::size_t bar = filter.find('|');
    if (bar != std::string::npos) {
        std::string pattern = filter.substr(bar + 1, filter.find_first_of("|;", bar + 1) - bar - 1);
        if (pattern == "*.*" || pattern == "*") {
            pattern = "all";
        } else if (pattern.rfind("*.", 0) == 0) {
            pattern.erase(0, 2);
        }
        kind += "-" + pattern;
    }
    return kind;
}

}  // namespace

// A run's worker works on its own copy of the session, read from the form on the GUI thread
// when the run started (see DesktopRun); the form takes no input while the run goes, so
// there is nothing new to read, and the window's session is never touched from the worker.
void DesktopServices::readForm() {
    if (isGuiThread()) {
        m_view->readForm();
    }
}

// From a run's worker: nothing to show. A run changes no field of the form, and its
// transcript reaches the status window as a sink of it.
void DesktopServices::showForm() {
    if (isGuiThread()) {
        m_view->showForm();
    }
}

std::optional<int> DesktopServices::selectedIndex(ListBox list) {
    std::optional<int> index;
    callOnGuiThread([&] { index = m_view->selectedIndex(list); });
    return index;
}

// The run need not wait for these three: they hand nothing back, and what the run asks of
// the GUI thread next is queued behind them, so their order stays.
void DesktopServices::repaintStatus() {
    postTo(m_view, [view = m_view] { view->repaintStatus(); });
}

void DesktopServices::setProgressRange(int n) {
    postTo(m_view, [view = m_view, n] { view->setProgressRange(n); });
}

void DesktopServices::setProgressPos(int pos) {
    postTo(m_view, [view = m_view, pos] { view->setProgressPos(pos); });
}

int DesktopServices::messageBox(const std::string& text, unsigned type) {
    int result = MessageBoxResult::Cancel;
    callOnGuiThread([&] { result = m_modal.messageBox(text, type); });
    return result;
}

int DesktopServices::messageBoxWithDetails(const std::string& text, const std::string& details,
                                           unsigned type) {
    int result = MessageBoxResult::Cancel;
    callOnGuiThread([&] { result = m_modal.messageBoxWithDetails(text, details, type); });
    return result;
}

std::optional<std::string> DesktopServices::askPassphrase(const std::string& keyFile) {
    std::optional<std::string> passphrase;
    callOnGuiThread([&] { passphrase = m_modal.askPassphrase(keyFile); });
    return passphrase;
}

std::optional<std::string> DesktopServices::chooseFile(
    FileDialogStyle style, const std::optional<std::string>& defaultExt,
    const std::optional<std::string>& initialName, const std::string& filter,
    const std::string& startFolder) {
    std::optional<std::string> path;
    const std::string kind = dialogKind("file", filter);
    callOnGuiThread([&] {
        path = m_modal.chooseFile(style, defaultExt, initialName, filter,
                                  folderFor(kind, startFolder));
        if (path) {
            confirmedIn(kind,
                        QFileInfo(QString::fromStdString(*path)).absolutePath().toStdString());
        }
    });
    return path;
}

std::vector<std::string> DesktopServices::chooseFiles(const std::string& filter,
                                                      const std::string& startFolder) {
    std::vector<std::string> paths;
    const std::string kind = dialogKind("files", filter);
    callOnGuiThread([&] {
        paths = m_modal.chooseFiles(filter, folderFor(kind, startFolder));
        if (!paths.empty()) {
            confirmedIn(
                kind,
                QFileInfo(QString::fromStdString(paths.front())).absolutePath().toStdString());
        }
    });
    return paths;
}

std::optional<ChosenFolder> DesktopServices::chooseFolder(const std::string& startFolder,
                                                          bool askHidden) {
    std::optional<ChosenFolder> chosen;
    const std::string kind = askHidden ? "folder-files" : "folder";
    callOnGuiThread([&] {
        chosen = m_modal.chooseFolder(folderFor(kind, startFolder), askHidden);
        if (chosen) {
            confirmedIn(kind, chosen->path);
        }
    });
    return chosen;
}

std::string DesktopServices::folderFor(const std::string& dialog,
                                       const std::string& startFolder) const {
    auto isFolder = [](const std::string& path) {
        return !path.empty() && QFileInfo(QString::fromStdString(path)).isDir();
    };
    if (isFolder(startFolder)) {
        return startFolder;
    }
    if (m_remembered) {
        if (std::string kept = m_remembered->dialogFolder(dialog); isFolder(kept)) {
            return kept;
        }
    }
    if (m_lastFolder.empty() && m_remembered) {
        return m_remembered->dialogFolder(kAnyDialog);  // where the last run's last one was
    }
    return m_lastFolder;
}

void DesktopServices::confirmedIn(const std::string& dialog, const std::string& folder) {
    m_lastFolder = folder;
    if (m_remembered) {
        m_remembered->setDialogFolder(dialog, folder);
        m_remembered->setDialogFolder(kAnyDialog, folder);
    }
}

void DesktopServices::setMainTitle(const std::string& title) {
    callOnGuiThread([&] {
        if (m_mainWindow) {
            // Qt reads "[*]" as the modified marker; doubled it stands for itself.
            m_mainWindow->setWindowTitle(QString::fromStdString(title).replace(
                QStringLiteral("[*]"), QStringLiteral("[*][*]")));
        }
    });
}
