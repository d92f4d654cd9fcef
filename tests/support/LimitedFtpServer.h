// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

// pyftpdlib on loopback with the limits of a busy or slow host: logins per address, and
// the rate at which it reads each upload.
class LimitedFtpServer {
public:
    struct Limits {
        int maxPerAddress = 0;               // 0: no limit
        std::uint64_t readLimit = 0;         // bytes a second per upload; 0: no limit
        std::string refuseAppendWhile = {};  // APPE is refused while this file exists
        std::string sizeLie = {};            // SIZE of a temporary upload answers "213 " this
        std::uint64_t appendShortBy = 0;     // an appended file loses this many bytes at its end
        double idleTimeout = 0;              // seconds a login may stay idle; 0: no limit
    };
    explicit LimitedFtpServer(Limits limits);
    LimitedFtpServer(const LimitedFtpServer&) = delete;
    LimitedFtpServer& operator=(const LimitedFtpServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string user() const { return "tester"; }
    std::string password() const { return "secret"; }
    const std::filesystem::path& root() const { return m_root.path(); }
    std::string log() const { return m_process.log(); }

private:
    TempDir m_root;
    ChildProcess m_process;
    int m_port = 0;
};
