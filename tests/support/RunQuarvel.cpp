// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/RunQuarvel.h"

#include <algorithm>

#include "tests/support/ChildProcess.h"

std::vector<std::string> withOwnFolders(const std::filesystem::path& base,
                                        std::vector<std::string> environment) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME=", "home"},
        {"XDG_CONFIG_HOME=", "config"},
        {"XDG_DATA_HOME=", "data"},
        {"XDG_CACHE_HOME=", "cache"},
        {"XDG_STATE_HOME=", "state"},
    };
    for (const auto& [name, folder] : folders) {
        if (std::none_of(environment.begin(), environment.end(),
                         [name](const std::string& e) { return e.starts_with(name); })) {
            environment.push_back(name + (base / folder).string());
        }
    }
    return environment;
}

ProgramOutcome runQuarvel(const TempDir& dir, std::vector<std::string> args,
                          const std::vector<std::string>& environment, const std::string& input) {
    const StreamFiles streams{dir.file("stdin"), dir.file("stdout"), dir.file("stderr")};
    writeBytes(streams.in, input);
    args.insert(args.begin(), QUARVEL_BINARY);
    // The program keeps its password key in the desktop's keyring where it reaches one;
    // under test it reaches none, unless the test gives it a bus of its own.
    std::vector<std::string> env = withOwnFolders(dir.path(), environment);
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=";
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.starts_with(bus); })) {
        env.push_back(bus + "unix:path=/dev/null/no-bus");
    }
    ProgramOutcome outcome;
    outcome.status = runToEnd(std::move(args), streams, env);
    outcome.out = readBytes(streams.out);
    outcome.err = readBytes(streams.err);
    return outcome;
}
