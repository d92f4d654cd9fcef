// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TimeWait.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// Counts the TCP sockets in TIME_WAIT from the kernel's tables and lets a benchmark wait until
// enough of them are gone. The fourth column of a row is the state in hexadecimal, 06 for
// TIME_WAIT; a table that cannot be opened adds nothing.
int timeWaitSockets() {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, localAddress, remoteAddress, state;
            fields >> slot >> localAddress >> remoteAddress >> state;
            count += state == "06";
        }
    }
    return count;
}

void drainTimeWait(int coming, int ceiling, std::chrono::seconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int count = timeWaitSockets();
    // With a ceiling of 12000 and 4000 coming, a count of 9000 makes 13000 and waits until 8000
    // are left.
    if (count + coming <= ceiling) {
        return;
    }
    std::printf("  waiting for %d sockets in TIME_WAIT to drain...", count);
    // The text has no newline yet, so it must be flushed to show during the wait.
    std::fflush(stdout);
    while (count + coming > ceiling && Clock::now() - start < patience) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        count = timeWaitSockets();
    }
    std::printf(" waited %.0f s, %d left\n",
                std::chrono::duration<double>(Clock::now() - start).count(), count);
}
