#include "tests/support/RunQuarvel.h"

#include <algorithm>

#include "tests/support/ChildProcess.h"

ProgramOutcome runQuarvel(const TempDir& dir, std::vector<std::string> args,
                          const std::vector<std::string>& environment, const std::string& input) {
    const StreamFiles streams{dir.file("stdin"), dir.file("stdout"), dir.file("stderr")};
    writeBytes(streams.in, input);
    args.insert(args.begin(), QUARVEL_BINARY);
    // The record of what was sent stays in the test's folder unless the test names one.
    std::vector<std::string> variables = environment;
    if (std::none_of(variables.begin(), variables.end(),
                     [](const std::string& v) { return v.starts_with("XDG_STATE_HOME="); })) {
        variables.push_back("XDG_STATE_HOME=" + dir.file("state"));
    }
    ProgramOutcome outcome;
    outcome.status = runToEnd(std::move(args), streams, variables);
    outcome.out = readBytes(streams.out);
    outcome.err = readBytes(streams.err);
    return outcome;
}
