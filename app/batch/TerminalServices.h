// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <string>

#include "services/UiServices.h"

// The user-interface services of the batch mode. There is no form: the session holds
// what the session file gave, so reading and showing the form copy nothing (the
// transcript reaches the terminal through its own sink, TerminalTranscript); messages go
// to the error stream and questions are answered No or Cancel.
class TerminalServices : public UiServices {
public:
    explicit TerminalServices(std::ostream& err) : m_err(err) {}

    void readForm() override {}
    void showForm() override {}
    std::optional<int> selectedIndex(ListBox) override { return std::nullopt; }
    void repaintStatus() override {}
    void setProgressRange(int) override {}
    void setProgressPos(int) override {}
    int messageBox(const std::string& text, unsigned type) override;
    std::optional<std::string> chooseFile(FileDialogStyle, const std::optional<std::string>&,
                                          const std::optional<std::string>&, const std::string&,
                                          const std::string&) override {
        return std::nullopt;
    }
    std::vector<std::string> chooseFiles(const std::string&, const std::string&) override {
        return {};
    }
    std::optional<ChosenFolder> chooseFolder(const std::string&, bool) override {
        return std::nullopt;
    }
    void setMainTitle(const std::string&) override {}

private:
    std::ostream& m_err;
};
