// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/PasswordPrompt.h"

#include <signal.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/Secret.h"

namespace {

constexpr char kPrompt[] = "Password: ";

// The signals that would end the program with echo still off.
constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void noteSignal(int signal) {
    caughtSignal = signal;
}

void writeAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a prompt that cannot be shown does not stop the reading
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Echo off on a terminal for as long as this lives; the signals that would end the
// program are held meanwhile, so that the terminal is restored before they act.
class QuietTerminal {
public:
    QuietTerminal(int fd, const termios& saved) : m_fd(fd), m_saved(saved) {
        caughtSignal = 0;
        struct sigaction note {};
        note.sa_handler = noteSignal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = 0;  // no SA_RESTART: the read returns, and the loop sees the signal
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &note, &m_oldActions[i]);
        }
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        ::tcsetattr(m_fd, TCSAFLUSH, &quiet);
    }
    ~QuietTerminal() {
        ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &m_oldActions[i], nullptr);
        }
        if (caughtSignal != 0) {
            ::raise(caughtSignal);
        }
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    int m_fd;
    termios m_saved;
    std::array<struct sigaction, kEndingSignals.size()> m_oldActions{};
};

// Appends one byte, growing the buffer by hand so that the old one is wiped, not just
// freed.
void append(std::string& line, char c) {
    if (line.size() == line.capacity()) {
        std::string bigger;
        bigger.reserve(line.capacity() * 2);
        bigger.assign(line);
        wipeSecret(line);
        line.swap(bigger);
    }
    line.push_back(c);
}

// Reads up to the line end. False when a signal or a read error ended the wait.
bool readLine(int in, std::string& line) {
    for (;;) {
        if (caughtSignal != 0) {
            return false;
        }
        char c = 0;
        const ssize_t n = ::read(in, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0 || c == '\n') {
            return true;
        }
        append(line, c);
    }
}

}  // namespace

std::string readPasswordLine(int in, int prompt) {
    std::string line;
    line.reserve(128);
    bool read = false;
    termios saved{};
    if (::isatty(in) && ::tcgetattr(in, &saved) == 0) {
        {
            // Echo goes off before the prompt shows, so nothing typed after it is echoed.
            const QuietTerminal quiet(in, saved);
            writeAll(prompt, kPrompt, std::strlen(kPrompt));
            read = readLine(in, line);
            if (!read) {
                wipeSecret(line);  // before a signal raised again may end the program
            }
        }
        writeAll(prompt, "\n", 1);  // the line end that was not echoed
    } else {
        caughtSignal = 0;
        read = readLine(in, line);
    }
    if (!read) {
        wipeSecret(line);
    } else if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}
