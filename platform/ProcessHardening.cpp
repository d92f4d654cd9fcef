// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool hardenProcess() {
    // Not dumpable: no core, and ptrace and /proc/PID/mem need CAP_SYS_PTRACE. A core
    // size limit of 0 as well: a system set to dump undumpable processes too (for root's
    // eyes only) then still writes no core file.
    const rlimit noCore{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}
