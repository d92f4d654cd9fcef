// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Starts the desktop program: the application object, its main window and event loop.
int runDesktop(int argc, char** argv);
