// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/ModalServices.h"

// Message boxes and file dialogs answered from a script, for tests that drive the real
// windows. Every call is recorded; an empty script answers OK and Cancel.
class ScriptedModal : public ModalServices {
public:
    struct Message {
        std::string text;
        unsigned type;
        std::string details = {};
    };
    struct FileAsk {
        enum class Kind { File, Files, Folder };
        FileDialogStyle style;
        std::optional<std::string> defaultExt, initialName;
        std::string filter;
        std::string folder;  // the folder the dialog was to open in
        Kind kind = Kind::File;
        bool askHidden = false;  // a folder dialog's hidden-files question
    };

    std::deque<int> messageAnswers;
    // One file, or none: the answer of a file dialog, and of a several-files dialog when
    // filesAnswers has none left.
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<std::vector<std::string>> filesAnswers;
    std::deque<std::optional<ChosenFolder>> folderAnswers;
    // Runs instead of the file dialog when set (and may raise, like a failing dialog).
    std::function<void()> onFile;
    std::vector<Message> messages;
    std::vector<FileAsk> files;

    int messageBoxWithDetails(const std::string& text, const std::string& details,
                              unsigned type) override {
        const int answer = messageBox(text, type);
        messages.back().details = details;
        return answer;
    }

    int messageBox(const std::string& text, unsigned type) override {
        messages.push_back({text, type});
        if (messageAnswers.empty()) {
            return MessageBoxResult::Ok;
        }
        const int answer = messageAnswers.front();
        messageAnswers.pop_front();
        return answer;
    }

    std::optional<std::string> chooseFile(FileDialogStyle style,
                                          const std::optional<std::string>& defaultExt,
                                          const std::optional<std::string>& initialName,
                                          const std::string& filter,
                                          const std::string& folder) override {
        files.push_back({style, defaultExt, initialName, filter, folder});
        if (onFile) {
            onFile();
        }
        return next(fileAnswers).value_or(std::nullopt);
    }

    std::vector<std::string> chooseFiles(const std::string& filter,
                                         const std::string& folder) override {
        files.push_back({FileDialogStyle::Open, std::nullopt, std::nullopt, filter, folder,
                         FileAsk::Kind::Files});
        if (onFile) {
            onFile();
        }
        if (auto several = next(filesAnswers)) {
            return *several;
        }
        if (auto one = next(fileAnswers).value_or(std::nullopt)) {
            return {*one};
        }
        return {};
    }

    std::optional<ChosenFolder> chooseFolder(const std::string& folder, bool askHidden) override {
        files.push_back({FileDialogStyle::Open, std::nullopt, std::nullopt, "", folder,
                         FileAsk::Kind::Folder, askHidden});
        return next(folderAnswers).value_or(std::nullopt);
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const auto& m : messages) {
            all.push_back(m.text);
        }
        return all;
    }

private:
    // The front answer of a script, taken off it; nothing when the script is empty.
    template <class T>
    static std::optional<T> next(std::deque<T>& script) {
        if (script.empty()) {
            return std::nullopt;
        }
        T answer = std::move(script.front());
        script.pop_front();
        return answer;
    }
};
