// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/SiteSettings.h"

// What `quarvel31 --publish FILE.wu ...` is to do.
struct BatchOptions {
    std::string sessionFile;
    bool passwordFromStdin = false;
    std::vector<std::string> trusted;     // fingerprints given with --trust
    std::vector<std::string> identities;  // SSH keys given with --identity, made absolute
    bool quiet = false;                   // errors only
    bool progress = false;                // the meter even when standard error is no terminal
    SiteOverrides site;                   // --site-folder, --changed-only, --all, ...
    bool dryRun = false;                  // tell what would be done, change nothing
};

// What the command line asks for. One table of options decides both whether the program
// runs as the batch mode or opens the window, and what each option means; an option that is
// not in it is refused, never passed over.
struct CommandLine {
    enum class Action { OpenWindow, Publish, ShowHelp, ShowVersion, Refuse };
    Action action = Action::OpenWindow;
    BatchOptions batch;                  // Publish
    std::optional<std::string> session;  // OpenWindow: the session file to open, if any
    std::string refusal;                 // Refuse: what is wrong, in one line
};

// Parses the program's arguments (argv[0] is the program). The toolkit's own options of
// the window (-style NAME, -session ID, ...) are let through for the window alone.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The text of --help, of --version, and the two lines that follow a refused command line.
std::string commandLineHelp();
std::string versionText();
std::string refusalText(const std::string& reason);

// Writes the text of --help or --version to standard output. When it cannot all be written
// (a full disk, say) the reason goes to standard error and the status is 1, as GNU tools
// do; 0 otherwise.
int writeToStandardOutput(std::string_view text);

// The exit status of a refused command line (as for any run that published nothing).
inline constexpr int kCommandLineRefused = 2;
