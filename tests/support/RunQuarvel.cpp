#include "tests/support/RunQuarvel.h"

#include "tests/support/ChildProcess.h"

ProgramOutcome runQuarvel(const TempDir& dir, std::vector<std::string> args,
                          const std::vector<std::string>& environment, const std::string& input) {
    const StreamFiles streams{dir.file("stdin"), dir.file("stdout"), dir.file("stderr")};
    writeBytes(streams.in, input);
    args.insert(args.begin(), QUARVEL_BINARY);
    ProgramOutcome outcome;
    outcome.status = runToEnd(std::move(args), streams, environment);
    outcome.out = readBytes(streams.out);
    outcome.err = readBytes(streams.err);
    return outcome;
}
