// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "QuarvelVersion.h"
#include "app/batch/CommandLine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

// Puts the program's name in front as argv[0], so a test lists just the arguments a user would
// type. The result is whatever parseCommandLine decides, with no process started.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quarvel31");
    // The pointers lead into the strings of args, so they are gathered after the insert, which may
    // move those strings, and they hold no longer than this call.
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
    // The values matter as much as the options: 1a2b has to be taken as the value of -session,
    // since otherwise it would count as a session file beside site.wu. Of two --publish options
    // the later one counts, so a.wu then b.wu gives b.wu.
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
        // A mismatch prints the refusal, which tells why a line that should parse did not.
        EXPECT_EQ(line.action, row.action) << line.refusal;
        // Each mode keeps its session file in its own field: the window in line.session, the batch
        // mode in line.batch.sessionFile. Rows that refuse or show help or the version compare the
        // action alone.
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

// As with GNU tools: output that could not be written is an error, said on standard error.
TEST(CommandLineTest, HelpAndVersionOnAFullDiskSayTheWriteErrorAndGiveStatusOne) {
    TempDir dir;
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const StreamFiles full{"/dev/null", "/dev/full", dir.file("stderr")};
        EXPECT_EQ(runToEnd({QUARVEL_BINARY, option}, full, withOwnFolders(dir.path(), {})), 1);
        EXPECT_EQ(readBytes(dir.file("stderr")),
                  "quarvel31: write error: No space left on device\n");
    }
}

TEST(CommandLineTest, TheHelpFitsSeventyNineColumns) {
    std::istringstream help(commandLineHelp());
    for (std::string line; std::getline(help, line);) {
        EXPECT_LE(line.size(), 79U) << line;
    }
}

// After the designed "Unable to open file X.", the batch mode says why on the next line;
// a file that opens but cannot be a session file is said to be none after the run's own
// messages.
TEST(CommandLineTest, ASessionFileThatCannotBePublishedIsToldWithItsReason) {
    TempDir dir;
    const std::string locked = dir.file("locked.wu");
    writeBytes(locked, "127.0.0.1:21\r\n");
    fs::permissions(locked, fs::perms::none);
    writeBytes(dir.path() / "bom.wu",
               "\xEF\xBB\xBF"
               "127.0.0.1:21\r\nu\r\nPASSWORD NOT SAVED\r\n");
    writeBytes(dir.path() / "page.wu", "<!DOCTYPE html>\n<html><body>Moved</body></html>\n");
    // The start of a program: "\x7F" "ELF", then bytes no text holds.
    const char elf[] =
        "\x7F"
        "ELF\x02\x01\x01\0\0\0";
    writeBytes(dir.path() / "binary.wu", std::string(elf, sizeof elf - 1));
    struct Row {
        std::string session;
        std::vector<std::string> lines;  // standard error's lines, in order
    };
    const auto unable = [](const std::string& path) {
        return "quarvel31: Unable to open file " + path + ".";
    };
    const auto notOne = [](const std::string& path, const std::string& why) {
        return "quarvel31: " + path + " does not look like a session file: " + why + ".";
    };
    std::vector<Row> rows = {
        {dir.file("none.wu"),
         {unable(dir.file("none.wu")),
          "quarvel31: " + dir.file("none.wu") + ": No such file or directory"}},
        {dir.file("."), {unable(dir.file(".")), "quarvel31: " + dir.file(".") + ": is a folder"}},
        {"-", {unable("-"), "quarvel31: -: no such file (use --publish /dev/stdin or a file)"}},
        {dir.file("bom.wu"),
         {"quarvel31: Required Information is Missing.",
          notOne(dir.file("bom.wu"), "it begins with a UTF-8 byte-order mark")}},
        {dir.file("page.wu"),
         {"quarvel31: Required Information is Missing.",
          notOne(dir.file("page.wu"), "it looks like HTML or XML")}},
        {dir.file("binary.wu"),
         {"quarvel31: Required Information is Missing.",
          notOne(dir.file("binary.wu"), "it holds binary data")}},
    };
    if (geteuid() != 0) {  // root reads through any permission
        rows.push_back({locked, {unable(locked), "quarvel31: " + locked + ": Permission denied"}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.session);
        const ProgramOutcome o = runQuarvel(dir, {"--publish", row.session}, {});
        EXPECT_EQ(o.status, 2);
        std::string expected;
        for (const std::string& line : row.lines) {
            expected += line + "\n";
        }
        EXPECT_EQ(o.err, expected);
    }
}
