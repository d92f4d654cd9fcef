// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DesktopLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/batch/BatchMode.h"

namespace fs = std::filesystem;

int openDesktop(char** argv) {
    // The place is found from this program's own file, never from the environment.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        std::cerr << "quarvel31: the desktop program could not be found: " << error.message()
                  << "\n";
        return kCommandLineRefused;
    }
    const fs::path beside = self.parent_path() / "quarvel31-desktop";
    const fs::path installed = (self.parent_path() / QUARVEL_DESKTOP_FROM_BIN).lexically_normal();
    int lastError = ENOENT;
    fs::path tried;
    for (const fs::path& program : {beside, installed}) {
        execv(program.c_str(), argv);
        lastError = errno;
        tried = program;
        if (lastError != ENOENT) {
            break;  // there, but it cannot be started
        }
    }
    std::cerr << "quarvel31: the desktop program " << tried.string()
              << " could not be started: " << std::strerror(lastError)
              << "\nquarvel31: publish without a window with --publish FILE.wu\n";
    return kCommandLineRefused;
}
