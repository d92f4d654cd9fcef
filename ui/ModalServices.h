// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/UiServices.h"

// Everything modal the program shows: message boxes and file dialogs. The desktop uses the
// Qt implementation; GUI tests put a scripted one in its place and drive the rest for real.
class ModalServices {
public:
    virtual ~ModalServices() = default;
    virtual int messageBox(const std::string& text, unsigned type) = 0;
    // The box with `details` the user can unfold (UiServices::messageBoxWithDetails).
    virtual int messageBoxWithDetails(const std::string& text, const std::string& /*details*/,
                                      unsigned type) {
        return messageBox(text, type);
    }
    // The file and folder dialogs of UiServices; each opens in `folder` when it is not
    // empty, else wherever the dialog itself chooses.
    virtual std::optional<std::string> chooseFile(FileDialogStyle style,
                                                  const std::optional<std::string>& defaultExt,
                                                  const std::optional<std::string>& initialName,
                                                  const std::string& filter,
                                                  const std::string& folder) = 0;
    virtual std::vector<std::string> chooseFiles(const std::string& filter,
                                                 const std::string& folder) = 0;
    // With `askHidden`, the dialog also asks whether hidden files and folders are wanted.
    virtual std::optional<ChosenFolder> chooseFolder(const std::string& folder, bool askHidden) = 0;
    // The passphrase of UiServices::askPassphrase; nothing where it cannot be asked.
    virtual std::optional<std::string> askPassphrase(const std::string& /*keyFile*/) {
        return std::nullopt;
    }
};
