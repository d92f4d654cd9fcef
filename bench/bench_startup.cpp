// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up beside curl: `--version`, and one 4 KiB file published to a loopback FTP server
// (pyftpdlib) by the batch mode and by `curl -T`, the two taking turns, 31 runs each; the
// file once more over the pipelined FTP engine, beside curl again. Printed are the medians
// and the spread (the 10th to the 90th percentile). Goals: `--version` at most 1.3 x curl's,
// the small file at most 1.1 x curl's (over the default engine; the pipelined one is shown
// for comparison).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/PasswordProtector.h"
#include "session/SessionFile.h"
#include "session/SessionState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 31;

struct Spread {
    double median, low, high;  // milliseconds
};

Spread spreadOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() / 10], ms[ms.size() * 9 / 10]};
}

double timed(const std::function<bool()>& run, bool& ok) {
    const auto start = Clock::now();
    ok = run() && ok;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the two in turns; prints their figures and the ratio, true when it is within `goal`.
bool compare(const char* what, const std::function<bool()>& ours,
             const std::function<bool()>& theirs, double goal) {
    std::vector<double> a, b;
    bool ok = true;
    for (int i = 0; i < kRuns; ++i) {
        a.push_back(timed(ours, ok));
        b.push_back(timed(theirs, ok));
    }
    const Spread q = spreadOf(a), c = spreadOf(b);
    std::printf("%s\n  quarvel31 %7.2f ms (%.2f to %.2f)\n  curl      %7.2f ms (%.2f to %.2f)\n",
                what, q.median, q.low, q.high, c.median, c.low, c.high);
    std::printf("  quarvel31 / curl: %.2f (goal <= %.1f)%s\n", q.median / c.median, goal,
                ok ? "" : "; some runs failed");
    return ok && q.median / c.median <= goal;
}

bool quiet(std::vector<std::string> args, const std::vector<std::string>& environment = {},
           const std::string& input = "/dev/null") {
    return runToEnd(std::move(args), {.in = input, .out = "/dev/null", .err = "/dev/null"},
                    environment) == 0;
}

}  // namespace

int main() {
    if (!quiet({"sh", "-c", "command -v curl"})) {
        std::printf("bench_startup left out: curl is not installed\n");
        return 0;
    }
    // Other work on the machine moves both figures; the ratio is what counts.
    if (std::ifstream load("/proc/loadavg"); load) {
        std::string one, five, fifteen;
        load >> one >> five >> fifteen;
        std::printf("load average %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
    }
    bool ok = compare(
        "--version:",
        [] {
            return quiet({QUARVEL_BINARY, "--version"});
        },
        [] {
            return quiet({"curl", "--version"});
        },
        1.3);

    FtpTestServer server;
    TempDir local;
    const fs::path file = local.path() / "page.htm";
    writeBytes(file, randomBytes(4096, 3));
    std::ofstream(local.file("password")) << server.password() << '\n';
    SessionState s;
    s.serverName = server.address();
    s.userName = server.user();
    s.publishList.addAll({file.string()});
    const std::string session = local.file("one.wu");
    writeSessionFile(s, session, PasswordProtector(local.file("keys")));
    const std::vector<std::string> environment = {"HOME=" + local.file("home"),
                                                  "XDG_CONFIG_HOME=" + local.file("config"),
                                                  "XDG_STATE_HOME=" + local.file("state")};
    const auto publish = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {QUARVEL_BINARY, "--publish", session, "--quiet",
                                         "--password-stdin"};
        args.insert(args.end(), more.begin(), more.end());
        return quiet(std::move(args), environment, local.file("password"));
    };
    const auto curl = [&] {
        return quiet(
            {"curl", "-s", "-T", file.string(), "--user", server.user() + ":" + server.password(),
             "ftp://" + server.address() + "/page.htm"},
            environment);
    };
    ok = compare(
             "one 4 KiB file to pyftpdlib on 127.0.0.1:", [&] { return publish({}); }, curl, 1.1) &&
         ok;
    compare(
        "the same over the pipelined FTP engine (for comparison):",
        [&] {
            return publish({"--ftp-engine", "pipelined"});
        },
        curl, 1.1);
    const bool whole = readBytes(server.root() / "page.htm") == readBytes(file);
    if (!whole) {
        std::printf("the server does not hold the file whole\n");
    }
    return ok && whole ? 0 : 1;
}
