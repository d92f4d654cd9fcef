// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window is a program of its own, so that the batch mode and the options that only
// print start without loading the toolkit. Replaces this process with the desktop program
// beside this one (in the build folder) or in its installed place, with the same
// arguments; returns only when neither can be started, having said why.
int openDesktop(char** argv);
