// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/LimitedFtpServer.h"

#include <csignal>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <vector>

#include "tests/support/FtpTestServer.h"

namespace {

std::vector<std::string> argumentsFor(const TempDir& root, const LimitedFtpServer::Limits& limits) {
    std::vector<std::string> args{debianPython(),
                                  "-u",
                                  std::string(QUARVEL_TEST_FIXTURES) + "/limited_ftp_server.py",
                                  root.path().string(),
                                  "tester",
                                  "secret"};
    if (limits.maxPerAddress > 0) {
        args.insert(args.end(), {"--max-per-ip", std::to_string(limits.maxPerAddress)});
    }
    if (limits.readLimit > 0) {
        args.insert(args.end(), {"--read-limit", std::to_string(limits.readLimit)});
    }
    if (!limits.refuseAppendWhile.empty()) {
        args.insert(args.end(), {"--refuse-append-while", limits.refuseAppendWhile});
    }
    if (!limits.sizeLie.empty()) {
        args.insert(args.end(), {"--size-lie", limits.sizeLie});
    }
    if (limits.appendShortBy > 0) {
        args.insert(args.end(), {"--append-short-by", std::to_string(limits.appendShortBy)});
    }
    if (limits.idleTimeout > 0) {
        args.insert(args.end(), {"--idle-timeout", std::to_string(limits.idleTimeout)});
    }
    return args;
}

}  // namespace

// m_root is declared before m_process, so the folder's path is ready when the arguments are built.
LimitedFtpServer::LimitedFtpServer(Limits limits)
    : m_process(argumentsFor(m_root, limits), SIGTERM) {
    const auto match = m_process.waitFor(std::regex(R"(listening on 127\.0\.0\.1:(\d+))"),
                                         std::chrono::seconds(20));
    // No start-up line within 20 seconds fails the construction, with the log as the reason.
    if (!match) {
        throw std::runtime_error("FTP test server did not start: " + m_process.log());
    }
    m_port = std::stoi((*match)[1]);
    std::filesystem::create_directories(m_root.path() / "www");
}
