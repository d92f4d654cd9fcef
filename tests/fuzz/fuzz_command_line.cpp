// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the command line: as the value of --limit-rate, of
// --connections and of --trust, and cut at NUL into a whole command line. What must always
// hold: a value is taken exactly when its reader takes it (a rate as parseRate reads it, 1
// to 8 connections, any fingerprint as given), a command line is refused with a reason;
// and every rate reads back from the way it is written.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch/CommandLine.h"
#include "platform/RateLimit.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

CommandLine parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"quarvel31"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    // A value given as the next argument reaches the reader whole, NULs aside (argv cannot
    // hold them).
    const std::string arg = value.substr(0, value.find('\0'));

    const auto rate = parseRate(arg);
    check(!rate || *rate == 0 || *rate >= kLeastRateLimit, "no limit, or at least 1K a second");
    if (rate && *rate > 0) {
        check(parseRate(formatRate(*rate)) == rate, "a rate reads back as written");
    }
    const CommandLine limited = parse({"--publish", "site.wu", "--limit-rate=" + arg});
    check((limited.action == CommandLine::Action::Publish) == rate.has_value(),
          "--limit-rate takes what parseRate reads");
    check(!rate || limited.batch.site.limitRate == *rate, "--limit-rate's rate");
    check(limited.action == CommandLine::Action::Publish || !limited.refusal.empty(),
          "a refusal says why");

    const bool count = arg.size() == 1 && arg[0] >= '1' && arg[0] <= '8';
    const CommandLine connections = parse({"--publish", "site.wu", "--connections", arg});
    check((connections.action == CommandLine::Action::Publish) == count,
          "--connections takes 1 to 8");
    check(!count || connections.batch.site.connections == arg[0] - '0', "--connections' number");

    const CommandLine trusted = parse({"--publish", "site.wu", "--trust=" + arg});
    check(arg.empty() || (trusted.action == CommandLine::Action::Publish &&
                          trusted.batch.trusted.size() == 1 && trusted.batch.trusted[0] == arg),
          "--trust takes any fingerprint as given");

    // Any number of bytes a second, written, reads back.
    std::uint64_t number = 0;
    std::memcpy(&number, data, std::min(size, sizeof number));
    number >>= 14;  // within what a rate can be
    if (number >= kLeastRateLimit) {
        check(parseRate(formatRate(number)) == number, "any rate reads back as written");
    }

    // The whole input as a command line.
    std::vector<std::string> args;
    for (std::size_t at = 0; at <= value.size() && args.size() < 16;) {
        const auto end = value.find('\0', at);
        args.push_back(value.substr(at, end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    const CommandLine line = parse(args);
    check(line.action != CommandLine::Action::Refuse || !line.refusal.empty(),
          "a refusal says why");
    if (line.action == CommandLine::Action::Publish) {
        const SiteOverrides& site = line.batch.site;
        check(!site.connections || (*site.connections >= 1 && *site.connections <= 8),
              "1 to 8 connections");
        check(!site.limitRate || *site.limitRate == 0 || *site.limitRate >= kLeastRateLimit,
              "no limit, or at least 1K a second");
    }
    return 0;
}
