// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

#include "services/UiServices.h"
#include "ui/ModalServices.h"

class CQuarvel31View;
class RememberedState;

// The services on the desktop: the form's operations are the view's, message boxes and
// file dialogs the modal services', the title the main window's. Every call may come from
// a publish run's worker thread; it is carried out on the GUI thread. The worker has a copy
// of the session of its own, so it reads and shows no form: its transcript reaches the
// status window as a sink of it.
class DesktopServices : public UiServices {
public:
    explicit DesktopServices(ModalServices& modal) : m_modal(modal) {}

    void setView(CQuarvel31View* view) { m_view = view; }
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    // Where each kind of file dialog's last folder is kept between runs; none when null.
    void setRememberedState(RememberedState* state) { m_remembered = state; }
    ModalServices& modal() { return m_modal; }

    void readForm() override;
    void showForm() override;
    std::optional<int> selectedIndex(ListBox list) override;
    void repaintStatus() override;
    void setProgressRange(int n) override;
    void setProgressPos(int pos) override;
    int messageBox(const std::string& text, unsigned type) override;
    int messageBoxWithDetails(const std::string& text, const std::string& details,
                              unsigned type) override;
    std::optional<std::string> chooseFile(FileDialogStyle style,
                                          const std::optional<std::string>& defaultExt,
                                          const std::optional<std::string>& initialName,
                                          const std::string& filter,
                                          const std::string& startFolder) override;
    std::vector<std::string> chooseFiles(const std::string& filter,
                                         const std::string& startFolder) override;
    std::optional<ChosenFolder> chooseFolder(const std::string& startFolder,
                                             bool askHidden) override;
    void setMainTitle(const std::string& title) override;
    std::optional<std::string> askPassphrase(const std::string& keyFile) override;

private:
    // Where a dialog of this kind asked to open in `startFolder` opens: there when it is a
    // folder, else where this kind of dialog was last confirmed (also in an earlier run),
    // else where the last dialog of any kind was.
    std::string folderFor(const std::string& dialog, const std::string& startFolder) const;
    void confirmedIn(const std::string& dialog, const std::string& folder);

    std::string m_lastFolder;  // the folder the last confirmed dialog was in; GUI thread
    RememberedState* m_remembered = nullptr;
    ModalServices& m_modal;
    CQuarvel31View* m_view = nullptr;
    QPointer<QWidget> m_mainWindow;
};
