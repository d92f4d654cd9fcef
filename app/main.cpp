// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/BatchMode.h"
#include "app/batch/CommandLine.h"

#ifndef QUARVEL_NO_GUI
#include "app/DesktopLauncher.h"
#endif

#include <iostream>

#include "platform/ProcessHardening.h"

int main(int argc, char** argv) {
    hardenProcess();
    const CommandLine line = parseCommandLine(argc, argv);
    switch (line.action) {
        case CommandLine::Action::Refuse:
            std::cerr << refusalText(line.refusal);
            return kCommandLineRefused;
        case CommandLine::Action::ShowHelp:
            return writeToStandardOutput(commandLineHelp());
        case CommandLine::Action::ShowVersion:
            return writeToStandardOutput(versionText());
        case CommandLine::Action::Publish:
            return runBatch(line.batch);
        case CommandLine::Action::OpenWindow:
            break;
    }
#ifdef QUARVEL_NO_GUI
    std::cerr << "quarvel31: built without the desktop program; use --publish FILE.wu\n";
    return kCommandLineRefused;
#else
    // The window takes the toolkit's options out of the arguments itself, and opens the
    // session file that remains.
    return openDesktop(argv);
#endif
}
