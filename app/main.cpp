// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/BatchMode.h"

#ifndef QUARVEL_NO_GUI
#include "app/DesktopMain.h"
#endif

#include <iostream>

#include "platform/ProcessHardening.h"

int main(int argc, char** argv) {
    hardenProcess();
    if (isBatchInvocation(argc, argv)) {
        return runBatch(argc, argv);
    }
#ifdef QUARVEL_NO_GUI
    std::cerr << "quarvel31: built without the desktop program; use --publish FILE.wu\n";
    return 2;
#else
    return runDesktop(argc, argv);
#endif
}
