// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QuarvelVersion.h"
#include "app/batch/CommandLine.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"

namespace {

using Action = CommandLine::Action;

CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quarvel31");
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// What the table decides for arguments that choose the window or the batch mode.
TEST(CommandLineTest, OneTableChoosesTheWindowOrTheBatchMode) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        Action action;
        std::string session;  // the window's session file, or the one to publish
    };
    const Row rows[] = {
        {"nothing", {}, Action::OpenWindow, ""},
        {"a session file", {"site.wu"}, Action::OpenWindow, "site.wu"},
        {"the toolkit's options beside it",
         {"-style", "fusion", "-session", "1a2b", "site.wu"},
         Action::OpenWindow,
         "site.wu"},
        {"a toolkit option with =", {"-style=fusion", "./-x.wu"}, Action::OpenWindow, "./-x.wu"},
        {"a file that looks like an option", {"--", "-x.wu"}, Action::Refuse, ""},
        {"publish", {"--publish", "a.wu"}, Action::Publish, "a.wu"},
        {"publish with =", {"--publish=a.wu", "-q"}, Action::Publish, "a.wu"},
        {"the last publish", {"--publish", "a.wu", "--publish", "b.wu"}, Action::Publish, "b.wu"},
        {"help wins", {"--publish", "a.wu", "-h"}, Action::ShowHelp, ""},
        {"version", {"-V"}, Action::ShowVersion, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandLine line = parse(row.args);
        EXPECT_EQ(line.action, row.action) << line.refusal;
        if (row.action == Action::OpenWindow) {
            EXPECT_EQ(line.session.value_or(""), row.session);
        } else if (row.action == Action::Publish) {
            EXPECT_EQ(line.batch.sessionFile, row.session);
        }
    }
}

TEST(CommandLineTest, EveryBatchOptionReachesTheBatchMode) {
    const CommandLine line = parse(
        {"-q", "--progress", "--password-stdin", "--trust", "AA:BB", "--trust=cc", "--site-folder",
         "site", "--all", "--connections=4", "--limit-rate", "2M", "--temporary-names", "--delete",
         "--delete-excluded", "--max-delete", "30", "--publish", "a.wu"});
    ASSERT_EQ(line.action, Action::Publish) << line.refusal;
    const BatchOptions& o = line.batch;
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.progress);
    EXPECT_TRUE(o.passwordFromStdin);
    EXPECT_EQ(o.trusted, (std::vector<std::string>{"AA:BB", "cc"}));
    EXPECT_EQ(o.site.siteFolder, (std::filesystem::current_path() / "site").string());
    EXPECT_EQ(o.site.changedOnly, false);
    EXPECT_EQ(o.site.connections, 4);
    EXPECT_EQ(o.site.limitRate, 2u * 1024 * 1024);
    EXPECT_EQ(o.site.temporaryNames, true);
    EXPECT_EQ(o.site.deleteRemoved, true);
    EXPECT_EQ(o.site.deleteExcluded, true);
    EXPECT_EQ(o.site.maxDelete, 30u);

    const BatchOptions plain = parse({"--publish", "a.wu"}).batch;
    EXPECT_FALSE(plain.quiet || plain.progress || plain.passwordFromStdin);
    EXPECT_FALSE(plain.site.siteFolder || plain.site.changedOnly || plain.site.connections ||
                 plain.site.temporaryNames || plain.site.limitRate || plain.site.deleteExcluded ||
                 plain.site.maxDelete);
}

// The real program: what it prints and its exit status, with no window opened.
TEST(CommandLineTest, TheProgramAnswersHelpVersionAndRefusesWhatItDoesNotKnow) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;  // a prefix of standard output
        std::string err;  // the first line of the refusal, or nothing
    };
    const std::string version = "quarvel31 " QUARVEL_VERSION "\nLicense GPL-3.0-or-later";
    const Row rows[] = {
        {"--version", {"--version"}, 0, version, ""},
        {"-V", {"-V"}, 0, version, ""},
        {"--help", {"--help"}, 0, "Usage: quarvel31 --publish FILE.wu", ""},
        {"-h", {"-h"}, 0, "Usage: quarvel31 --publish FILE.wu", ""},
        {"unknown option", {"--bogus"}, 2, "", "unknown option --bogus"},
        {"unknown option in a batch run",
         {"--publish", "a.wu", "--bogus"},
         2,
         "",
         "unknown option --bogus"},
        {"unknown short option", {"-x", "site.wu"}, 2, "", "unknown option -x"},
        {"two session files", {"a.wu", "b.wu"}, 2, "", "unexpected argument b.wu"},
        {"no session file", {"--publish"}, 2, "", "--publish needs a session file"},
        {"-q without --publish", {"-q"}, 2, "", "--publish FILE.wu is needed"},
        {"too many connections",
         {"--publish", "a.wu", "--connections", "9"},
         2,
         "",
         "--connections takes a number from 1 to 8"},
        {"a speed limit that is no rate",
         {"--publish", "a.wu", "--limit-rate", "fast"},
         2,
         "",
         "--limit-rate takes bytes a second such as 500K or 2M (at least 1K, or 0 for no "
         "limit), not fast"},
        {"a removal limit that is no number",
         {"--publish", "a.wu", "--max-delete", "all"},
         2,
         "",
         "--max-delete takes a number of files, not all"},
        {"the window's option in a batch run",
         {"-style", "fusion", "--publish", "a.wu"},
         2,
         "",
         "-style is an option of the window, not of --publish"},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramOutcome o = runQuarvel(dir, row.args, {"DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(o.out.substr(0, row.out.size()), row.out);
        if (row.err.empty()) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_EQ(o.err, "quarvel31: " + row.err +
                                 "\nquarvel31: try 'quarvel31 --help' for more information\n");
        }
    }
}

}  // namespace
