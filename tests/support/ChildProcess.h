// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// A null-terminated argument vector for exec, pointing into `args`.
std::vector<char*> execArgs(std::vector<std::string>& args);

// How often `needle` stands in `text`.
int occurrences(const std::string& text, const std::string& needle);

// The files a program run to its end has as standard streams; an empty name leaves that
// stream as this program's own.
struct StreamFiles {
    std::string in = "/dev/null";
    std::string out, err;
};

// Runs args[0] (looked up on PATH when it has no slash) to its end. Each "NAME=value" of
// `environment` replaces this program's variable of that name. The exit status, or -1 when
// the program did not start or did not exit normally.
int runToEnd(std::vector<std::string> args, const StreamFiles& streams,
             const std::vector<std::string>& environment = {});

// A program running beside the test, its standard output and error read on a thread into
// a log. It is sent `stopSignal` and reaped when this object goes.
class ChildProcess {
public:
    // Raises std::runtime_error when the program cannot be started.
    ChildProcess(std::vector<std::string> args, int stopSignal);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::string log() const;
    // Sends the program a signal (SIGSTOP freezes it, SIGCONT wakes it).
    void signal(int number) const;
    // The first match of `pattern` in the log, once it shows within `timeout`: the whole
    // match, then each group; nothing when it does not show. Both waits end early when the
    // program closed its output (it died at start, say): nothing more can show then.
    std::optional<std::vector<std::string>> waitFor(const std::regex& pattern,
                                                    std::chrono::milliseconds timeout) const;
    // Whether the log shows `text` within `timeout`.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    bool outputEnded() const;

    int m_pid = -1;
    int m_stopSignal;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_log;
    bool m_ended = false;
};
