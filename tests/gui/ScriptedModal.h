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
    };
    struct FileAsk {
        FileDialogStyle style;
        std::optional<std::string> defaultExt, initialName;
        std::string filter;
    };

    std::deque<int> messageAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    // Runs instead of the file dialog when set (and may raise, like a failing dialog).
    std::function<void()> onFile;
    std::vector<Message> messages;
    std::vector<FileAsk> files;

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
                                          const std::string& filter) override {
        files.push_back({style, defaultExt, initialName, filter});
        if (onFile) {
            onFile();
        }
        if (fileAnswers.empty()) {
            return std::nullopt;
        }
        auto answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const auto& m : messages) {
            all.push_back(m.text);
        }
        return all;
    }
};
