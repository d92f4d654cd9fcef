// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/RunQuarvel.h"

#include <algorithm>

#include "tests/support/ChildProcess.h"

ProgramOutcome runQuarvel(const TempDir& dir, std::vector<std::string> args,
                          const std::vector<std::string>& environment, const std::string& input) {
    const StreamFiles streams{dir.file("stdin"), dir.file("stdout"), dir.file("stderr")};
    writeBytes(streams.in, input);
    args.insert(args.begin(), QUARVEL_BINARY);
    // The program keeps its password key in the desktop's keyring where it reaches one;
    // under test it reaches none, unless the test gives it a bus of its own.
    std::vector<std::string> env = environment;
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=";
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.starts_with(bus); })) {
        env.push_back(bus + "unix:path=/dev/null/no-bus");
    }
    // The record of what was sent stays in the test's folder unless the test names one.
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("XDG_STATE_HOME="); })) {
        env.push_back("XDG_STATE_HOME=" + dir.file("state"));
    }
    ProgramOutcome outcome;
    outcome.status = runToEnd(std::move(args), streams, env);
    outcome.out = readBytes(streams.out);
    outcome.err = readBytes(streams.err);
    return outcome;
}
