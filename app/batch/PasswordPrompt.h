// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

#include <string>

// Reads the password given with --password-stdin: one line of `in`, without its line end
// (LF or CR LF); the text before the end of input when no line end comes. On a terminal
// "Password: " is first shown on `prompt` and the typing is not echoed; the terminal is
// set back as it was when the line has been read, at the end of input, on a read error,
// and when a signal ends the wait (that signal is then raised again, once the terminal is
// restored; the line is then empty). From a pipe or a file it reads quietly. Reads byte
// by byte, so nothing after the line is taken from `in`, and wipes every copy it let go.
std::string readPasswordLine(int in = STDIN_FILENO, int prompt = STDERR_FILENO);
