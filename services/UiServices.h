// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

// Message box types and results; the numbers are those the commands and the front ends
// agree on (buttons in the low nibble, icon in the next one).
namespace MessageBoxType {
constexpr unsigned Ok = 0x0;
constexpr unsigned OkCancel = 0x1;
constexpr unsigned AbortRetryIgnore = 0x2;
constexpr unsigned YesNoCancel = 0x3;
constexpr unsigned YesNo = 0x4;
constexpr unsigned RetryCancel = 0x5;
constexpr unsigned ButtonsMask = 0xF;
constexpr unsigned IconStop = 0x10;
constexpr unsigned IconQuestion = 0x20;
constexpr unsigned IconExclamation = 0x30;
constexpr unsigned IconInformation = 0x40;
constexpr unsigned IconMask = 0xF0;
constexpr unsigned DefaultButton2 = 0x100;  // the second button is the default
constexpr unsigned SystemModal = 0x1000;
// F1 in the box opens the help page at the topic named here (where the front end has help).
constexpr unsigned HelpMask = 0xF0000;
constexpr unsigned HelpOnTrust = 0x10000;  // trusting a server's certificate or host key
}  // namespace MessageBoxType

namespace MessageBoxResult {
constexpr int Ok = 1;
constexpr int Cancel = 2;
constexpr int Yes = 6;
constexpr int No = 7;
}  // namespace MessageBoxResult

enum class ListBox { Available, Publish };
enum class FileDialogStyle { Open, Save };

// A folder the user chose, and whether hidden files and folders under it are wanted too.
struct ChosenFolder {
    std::string path;
    bool includeHidden = false;
};

// Everything the session and publishing logic asks of the user interface. The desktop
// form, the terminal of the batch mode and the tests' scripted object each implement it
// over the one SessionState they are bound to.
class UiServices {
public:
    virtual ~UiServices() = default;

    // The form's fields into the session: password, localPath, serverName, transcript,
    // userName, publishDirectory and savePassword. Nothing else is touched.
    virtual void readForm() = 0;
    // The same seven values of the session into the form.
    virtual void showForm() = 0;
    // The selected entry of a list box, if any.
    virtual std::optional<int> selectedIndex(ListBox list) = 0;
    // Repaints the status window before returning.
    virtual void repaintStatus() = 0;
    // Progress bar range 0..n, and its position.
    virtual void setProgressRange(int n) = 0;
    virtual void setProgressPos(int pos) = 0;

    // Modal message with caption "quarvel31"; returns a MessageBoxResult. Without an
    // icon in the type, Ok, OkCancel, YesNo and YesNoCancel show the exclamation icon.
    virtual int messageBox(const std::string& text, unsigned type) = 0;
    // The same box with `details` (lines of text) that the user can unfold; where there is
    // no such box, the text alone.
    virtual int messageBoxWithDetails(const std::string& text, const std::string& /*details*/,
                                      unsigned type) {
        return messageBox(text, type);
    }
    // A file dialog. The filter is "Desc|pattern|Desc|pattern||", its first pair in
    // effect. It opens in `startFolder`, or, when that is empty or names no folder, in the
    // last folder a file dialog was confirmed in. Returns the full path chosen, or nothing
    // on Cancel or failure.
    virtual std::optional<std::string> chooseFile(FileDialogStyle style,
                                                  const std::optional<std::string>& defaultExt,
                                                  const std::optional<std::string>& initialName,
                                                  const std::string& filter,
                                                  const std::string& startFolder) = 0;
    // The open dialog with several existing files chosen at once: their full paths, in the
    // order the dialog gives them; none on Cancel or failure. Opens as chooseFile does.
    virtual std::vector<std::string> chooseFiles(const std::string& filter,
                                                 const std::string& startFolder) = 0;
    // A folder dialog; with `askHidden` it also asks whether hidden files and folders are
    // wanted (else includeHidden is false). Opens as chooseFile does; nothing on Cancel or
    // failure.
    virtual std::optional<ChosenFolder> chooseFolder(const std::string& startFolder,
                                                     bool askHidden) = 0;
    // Replaces the main window's whole title.
    virtual void setMainTitle(const std::string& title) = 0;
    // Asks for the passphrase of an SSH private key file, the typing hidden; nothing when
    // the user declines. The default, where nobody can be asked, gives nothing.
    virtual std::optional<std::string> askPassphrase(const std::string& /*keyFile*/) {
        return std::nullopt;
    }
};
