#include "tests/support/RunQuarvel.h"

#include <algorithm>

#include "tests/support/ChildProcess.h"

ProgramOutcome runQuarvel(const TempDir& dir, std::vector<std::string> args,
                          const std::vector<std::string>& environment, const std::string& input) {
    const StreamFiles streams{dir.file("stdin"), dir.file("stdout"), dir.file("stderr")};
    writeBytes(streams.in, input);
    args.insert(args.begin(), QUARVEL_BINARY);
    std::vector<std::string> env = environment;
    auto unless = [&](const std::string& name, const std::string& value) {
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& e) { return e.starts_with(name); })) {
            env.push_back(name + value);
        }
    };
    // The record of what was sent stays in the test's folder unless the test names one.
    unless("XDG_STATE_HOME=", dir.file("state"));
    // The program keeps its password key in the desktop's keyring where it reaches one;
    // under test it reaches none, unless the test gives it a bus of its own.
    unless("DBUS_SESSION_BUS_ADDRESS=", "unix:path=/dev/null/no-bus");
    ProgramOutcome outcome;
    outcome.status = runToEnd(std::move(args), streams, env);
    outcome.out = readBytes(streams.out);
    outcome.err = readBytes(streams.err);
    return outcome;
}
