#pragma once

#include <optional>
#include <string>

#include "services/UiServices.h"

// Everything modal the program shows: message boxes and file dialogs. The desktop uses the
// Qt implementation; GUI tests put a scripted one in its place and drive the rest for real.
class ModalServices {
public:
    virtual ~ModalServices() = default;
    virtual int messageBox(const std::string& text, unsigned type) = 0;
    virtual std::optional<std::string> chooseFile(FileDialogStyle style,
                                                  const std::optional<std::string>& defaultExt,
                                                  const std::optional<std::string>& initialName,
                                                  const std::string& filter) = 0;
};
