// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The real program running beside the test: its standard output in a file, its standard
// error in a file or on a pseudo-terminal of its own (read on demand), so a test can
// signal it in mid-run and then see how it ended.
class RunningQuarvel {
public:
    // Starts QUARVEL_BINARY with `args`; `environment` as for runToEnd. With `terminal`,
    // standard error is a pseudo-terminal (and standard input and output stay files).
    RunningQuarvel(std::vector<std::string> args, const std::vector<std::string>& environment,
                   const std::string& outFile, const std::string& errFile, bool terminal = false);
    ~RunningQuarvel();
    RunningQuarvel(const RunningQuarvel&) = delete;
    RunningQuarvel& operator=(const RunningQuarvel&) = delete;

    void signal(int number) const;
    // The exit status once it ends within `timeout` (-1 when a signal ended it), or nothing.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // What the program wrote on its terminal so far (with `terminal` only).
    std::string terminalOutput();

private:
    pid_t m_pid = -1;
    int m_terminal = -1;
    std::string m_terminalText;
    bool m_ended = false;
};
