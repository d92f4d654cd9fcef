// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program that `quarvel31` starts when it opens a window: the command line was
// read there already; what remains is the toolkit's options and a session file.
#include "app/DesktopMain.h"
#include "platform/ProcessHardening.h"

int main(int argc, char** argv) {
    hardenProcess();
    return runDesktop(argc, argv);
}
