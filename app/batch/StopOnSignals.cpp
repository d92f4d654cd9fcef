// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/StopOnSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "publish/PublishRun.h"

namespace {

// Turns SIGINT and SIGTERM into a stop request for the PublishRun registered here, for as long as
// a StopOnSignals lives; the handler reaches the run and the first signal through these globals,
// so they serve one object at a time.
std::atomic<PublishRun*> g_run{nullptr};
volatile sig_atomic_t g_signal = 0;
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};

static_assert(std::atomic<bool>::is_always_lock_free, "a stop must be safe in a handler");

void onSignal(int signal) {
    if (signal == SIGINT && g_signal == SIGINT) {
        // Leaves at once, without destructors or exit handlers.
        _exit(128 + SIGINT);
    }
    if (g_signal == 0) {
        g_signal = signal;
    }
    if (PublishRun* run = g_run.load()) {
        run->stop();
    }
}

}  // namespace

StopOnSignals::StopOnSignals(PublishRun& run) {
    g_signal = 0;
    // Stored before the handlers go in, so the first signal already finds its run; the destructor
    // undoes this in reverse.
    g_run.store(&run);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

StopOnSignals::~StopOnSignals() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    g_run.store(nullptr);
}

int StopOnSignals::received() const {
    return g_signal;
}
