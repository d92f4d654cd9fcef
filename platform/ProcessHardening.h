// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Closes the process to onlookers, as password managers do, since it holds passwords in
// memory: no core file is written when it crashes, and no other process of the same user
// may attach to it with ptrace or read its memory through /proc. Called once, first thing
// at start-up, by both the desktop program and the batch mode. False when the system
// refused either step; the program goes on all the same.
bool hardenProcess();
