// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ThreadPlacement.h"

ThreadPlacement::ThreadPlacement() {
    CPU_ZERO(&m_processors);
    m_known = ::sched_getaffinity(0, sizeof m_processors, &m_processors) == 0;
}

void ThreadPlacement::elsewhere(std::thread& thread) const {
    if (!m_known) {
        return;
    }
    cpu_set_t others = m_processors;
    const int here = ::sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE) {
        CPU_CLR(here, &others);
    }
    if (CPU_COUNT(&others) > 0 && CPU_COUNT(&others) < CPU_COUNT(&m_processors)) {
        ::pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
    }
}

void ThreadPlacement::anywhere(pthread_t thread) const {
    if (m_known) {
        ::pthread_setaffinity_np(thread, sizeof m_processors, &m_processors);
    }
}
