#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>

#include "session/SessionState.h"
#include "services/UiServices.h"

// The user-interface services of the batch mode. There is no form: the session holds
// what the session file gave, so reading and showing the form copy nothing. Each
// showForm prints the part of the transcript not printed yet, with LF line ends, so the
// terminal follows the run line by line; messages go to the error stream and questions
// are answered No or Cancel. Each call costs time in the new text only.
class TerminalServices : public UiServices {
public:
    TerminalServices(SessionState& session, std::ostream& out, std::ostream& err)
        : m_session(session), m_out(out), m_err(err) {}

    void readForm() override {}
    void showForm() override;
    std::optional<int> selectedIndex(ListBox) override { return std::nullopt; }
    void repaintStatus() override {}
    void setProgressRange(int) override {}
    void setProgressPos(int) override {}
    int messageBox(const std::string& text, unsigned type) override;
    std::optional<std::string> chooseFile(FileDialogStyle, const std::optional<std::string>&,
                                          const std::optional<std::string>&,
                                          const std::string&) override {
        return std::nullopt;
    }
    void setMainTitle(const std::string&) override {}

private:
    bool continuesPrinted(const std::string& transcript) const;
    void print(const char* text, std::size_t size);

    SessionState& m_session;
    std::ostream& m_out;
    std::ostream& m_err;
    std::size_t m_printed = 0;  // bytes of the transcript printed so far
    std::string m_firstLine;    // the printed transcript's first line, to spot a new one
    bool m_pendingCr = false;   // a CR printed last, held back until the next byte shows
};
