// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

// Every active-mode upload leaves a loopback socket in TIME_WAIT; past about 14,000 of them
// new connections slow down several times over, which would favour whichever side of a
// comparison runs first. The benchmarks wait for them to drain between rounds.

// Sockets in TIME_WAIT on this machine, IPv4 and IPv6.
int timeWaitSockets();

// Waits, within `patience`, until `coming` more connections keep the count at or below
// `ceiling`; says on standard output when it waits and for how long.
void drainTimeWait(int coming, int ceiling,
                   std::chrono::seconds patience = std::chrono::seconds(75));
