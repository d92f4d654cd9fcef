// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// What a run of the real program did: its exit status (-1 when it did not exit normally)
// and what it wrote to its standard output and error.
struct ProgramOutcome {
    int status = -1;
    std::string out, err;
};

// `environment` with HOME and the XDG folders (config, data, cache, state) in folders
// under `base`, each one that `environment` does not name already: a program a test starts
// never writes to the home of whoever runs the tests.
std::vector<std::string> withOwnFolders(const std::filesystem::path& base,
                                        std::vector<std::string> environment);

// Runs the real program with `args`, `input` as its standard input and its output streams
// in files of `dir` ("stdin", "stdout", "stderr" there). Each "NAME=value" of
// `environment` replaces this program's variable of that name. It reaches no session
// bus, and so no keyring, unless `environment` names one in DBUS_SESSION_BUS_ADDRESS, and
// its HOME and XDG folders are in `dir` (withOwnFolders) unless `environment` names them.
ProgramOutcome runQuarvel(const TempDir& dir, std::vector<std::string> args,
                          const std::vector<std::string>& environment,
                          const std::string& input = "");
