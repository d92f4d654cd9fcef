// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "ui/ModalServices.h"

// Message boxes and file dialogs on Qt's own widgets (not the desktop's native dialogs, so
// they behave the same under every platform plugin, the offscreen one included).
class QtModalServices : public ModalServices {
public:
    // The window that owns a box when no modal dialog is active.
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    // Shows the help page at a section; F1 in a message box with a help topic calls it.
    using HelpOpener = std::function<void(const QString& anchor)>;
    void setHelpOpener(HelpOpener opener) { m_openHelp = std::move(opener); }

    int messageBox(const std::string& text, unsigned type) override;
    int messageBoxWithDetails(const std::string& text, const std::string& details,
                              unsigned type) override;
    std::optional<std::string> chooseFile(FileDialogStyle style,
                                          const std::optional<std::string>& defaultExt,
                                          const std::optional<std::string>& initialName,
                                          const std::string& filter,
                                          const std::string& folder) override;
    std::vector<std::string> chooseFiles(const std::string& filter,
                                         const std::string& folder) override;
    std::optional<ChosenFolder> chooseFolder(const std::string& folder, bool askHidden) override;
    // A box with a masked field (objectName "passphrase") naming the key file.
    std::optional<std::string> askPassphrase(const std::string& keyFile) override;

private:
    QWidget* owner() const;
    QPointer<QWidget> m_mainWindow;
    HelpOpener m_openHelp;
};

// "Desc|pattern|Desc|pattern||" as Qt name filters. "*.*" becomes "*" (a name without a
// dot is a file too here) and ';' between patterns a space; the description is shown as given.
QStringList nameFiltersFrom(const std::string& filter);
