// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/PassphrasePrompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "platform/PrintableText.h"
#include "platform/Secret.h"

// Asks for a key's passphrase on the terminal at standard input, with echo off while it is typed,
// and returns it without its line end, or nothing when there is no terminal.
std::optional<std::string> askPassphraseOnTerminal(const std::string& keyFile) {
    termios saved{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
        std::cerr << "quarvel31: the key " << printableText(keyFile)
                  << " needs its passphrase, and there is no terminal to ask for it: add the "
                     "key to the SSH agent (ssh-add), or name a key with --identity FILE\n";
        return std::nullopt;
    }
    // Changes a copy, so that saved can put the terminal back exactly.
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << "Passphrase for " << printableText(keyFile) << ": " << std::flush;
    std::string line;
    line.reserve(1024);  // no copies left behind by growing
    char c = 0;
    // Stops one short of the reserved 1024, so the buffer never moves. End of input or a read
    // error also ends the line, and what came before it is the answer.
    while (line.size() < 1023 && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::optional<std::string> answer = line;
    // Must follow the copy into answer, which is the one handed to the caller.
    wipeSecret(line);
    return answer;
}
