// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/CommandLine.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "QuarvelVersion.h"
#include "platform/RateLimit.h"
#include "platform/TextFile.h"

namespace {

// Turns the program's arguments into one CommandLine and writes the help, version and refusal
// texts. The table kOptions drives both the CLI11 parser and the help, so an option's spelling and
// its description stay together. Arguments pass through in stages: the toolkit's options are
// picked out, CLI11 parses the rest, leftovers are refused, then help, version, window or batch
// mode is chosen, and last the batch options are filled in and checked. A problem found at a stage
// ends the parse with a Refuse result that carries one line of reason.
enum class Takes { Nothing, Value, EachValue };

// The options, in the order the help lists them.
struct OptionRow {
    const char* names;  // as CLI11 takes them: "-q,--quiet"
    const char* value;  // the value's name in the help, nullptr for a flag
    // Picks the repeat rule in parseCommandLine: for Value the last one given wins, for EachValue
    // all are kept in order.
    Takes takes;
    const char* help;  // '\n' where the help's text wraps
    // One given option with this set is enough to leave the window mode. Help and version have it
    // false because they are answered before the mode is chosen.
    bool batch;        // chooses the batch mode
};

constexpr OptionRow kOptions[] = {
    {"--publish", "FILE.wu", Takes::Value, "publish the session saved in FILE.wu", true},
    {"--password-stdin", nullptr, Takes::Nothing,
     "read the password from one line of standard input\n"
     "instead of the one saved in the session file (on a\n"
     "terminal it is asked for, and not shown as it is typed)",
     true},
    {"--trust", "FINGERPRINT", Takes::EachValue,
     "trust, for this run only, the server certificate or SSH\n"
     "host key with this fingerprint, as printed when the\n"
     "server was refused (may be given more than once)",
     true},
    {"--identity", "FILE", Takes::EachValue,
     "log in to an SFTP server with this private key (after the\n"
     "SSH agent, before the default keys in ~/.ssh); a key with\n"
     "a passphrase is asked about on a terminal",
     true},
    {"-q,--quiet", nullptr, Takes::Nothing, "print nothing but errors", true},
    {"--progress", nullptr, Takes::Nothing,
     "show the progress meter even when standard error is not\n"
     "a terminal (it is shown on a terminal unless --quiet)",
     true},
    {"--site-folder", "DIR", Takes::Value,
     "keep the folders of the files under DIR below the publish\n"
     "directory, making remote folders as needed",
     true},
    {"--changed-only", nullptr, Takes::Nothing,
     "send only the files that changed since they were last\n"
     "sent to this destination",
     true},
    {"--all", nullptr, Takes::Nothing, "send every file, and record each anew", true},
    {"--connections", "N", Takes::Value, "upload over N logins to the server at once (1 to 8)",
     true},
    {"--limit-rate", "RATE", Takes::Value,
     "send at most RATE bytes a second over all connections\n"
     "together (500K, 2M: K and M count 1024; 0: no limit)",
     true},
    {"--temporary-names", nullptr, Takes::Nothing,
     "upload each file under a temporary name and rename it\n"
     "over the old one once it is complete",
     true},
    {"--ftp-engine", "ENGINE", Takes::Value,
     "FTP and FTPS over \"libcurl\" (the default) or\n"
     "\"pipelined\", our own control connection that sends\n"
     "commands ahead of their replies (passive mode only;\n"
     "active mode uses libcurl)",
     true},
    {"--exclude", "PATTERN", Takes::EachValue,
     "never publish the files PATTERN matches (as in .gitignore:\n"
     "*.psd, drafts/, /private/, **/*.map), after the\n"
     "destination's own; may be given more than once",
     true},
    {"--no-server-check", nullptr, Takes::Nothing,
     "with --changed-only, believe the record of what was sent\n"
     "without reading the server's listing of each folder",
     true},
    {"--delete", nullptr, Takes::Nothing,
     "remove from the server the files this program sent\n"
     "there that are no longer in the publish list, once\n"
     "every upload succeeded",
     true},
    {"--delete-excluded", nullptr, Takes::Nothing,
     "with --delete, also remove the files published before\n"
     "that the exclude patterns now leave out (otherwise they\n"
     "stay on the server)",
     true},
    {"--max-delete", "N", Takes::Value,
     "with --delete, remove up to N files in this run (without\n"
     "it, a run that would remove every file published, or\n"
     "more than half of over 20, removes none and fails)",
     true},
    {"--dry-run", nullptr, Takes::Nothing,
     "print what the run would send, leave and remove, and\n"
     "why, and change nothing on the server or in the record",
     true},
    {"-h,--help", nullptr, Takes::Nothing, "show this help and exit", false},
    {"-V,--version", nullptr, Takes::Nothing, "show the version and the licence and exit", false},
};

// What a missing value is called in the refusal.
std::string_view valueNeeded(std::string_view name) {
    if (name == "--publish") {
        return "a session file";
    }
    if (name == "--trust") {
        return "a fingerprint";
    }
    if (name == "--site-folder") {
        return "a folder";
    }
    if (name == "--connections") {
        return "a number from 1 to 8";
    }
    if (name == "--limit-rate") {
        return "a rate such as 500K";
    }
    if (name == "--identity") {
        return "a key file";
    }
    if (name == "--ftp-engine") {
        return "pipelined or libcurl";
    }
    if (name == "--exclude") {
        return "a pattern";
    }
    if (name == "--max-delete") {
        return "a number of files";
    }
    return "a value";
}

// The toolkit's own options of the window, which it takes out of the arguments itself; the
// session manager restarts the program with -session ID.
constexpr std::array<std::string_view, 15> kToolkitValueOptions = {
    "-platform",      "-platformpluginpath", "-platformtheme", "-plugin",
    "-qmljsdebugger", "-qwindowgeometry",    "-qwindowicon",   "-qwindowtitle",
    "-display",       "-geometry",           "-title",         "-name",
    "-style",         "-stylesheet",         "-session"};
// These are compared with the whole argument, while the options with a value are compared with the
// part before '='. So "-style=x" is the toolkit's, but "-sync=x" is left to CLI11.
constexpr std::array<std::string_view, 5> kToolkitFlags = {"-reverse", "-widgetcount", "-nograb",
                                                           "-dograb", "-sync"};

// The long name of a row: "--quiet" of "-q,--quiet".
std::string longName(const OptionRow& row) {
    // Without a comma rfind gives npos, and npos + 1 wraps to 0, so "--publish" comes back whole.
    const std::string_view names = row.names;
    return std::string(names.substr(names.rfind(',') + 1));
}

// Builds a fresh result, so options already filled in when a later check fails do not travel with
// the refusal.
CommandLine refuse(std::string reason) {
    CommandLine line;
    line.action = CommandLine::Action::Refuse;
    line.refusal = std::move(reason);
    return line;
}

// "--site-folder: 1 required DIR missing" names the option before its colon.
std::string optionOfMessage(const std::string& message) {
    const auto colon = message.find(':');
    return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    // The toolkit's options are set aside first: CLI11 would read "-style" as -s -t -y ...
    std::vector<std::string> rest;
    std::vector<std::string> toolkit;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const std::string_view name = arg.substr(0, arg.find('='));
        const bool takesValue = std::find(kToolkitValueOptions.begin(), kToolkitValueOptions.end(),
                                          name) != kToolkitValueOptions.end();
        if (takesValue ||
            std::find(kToolkitFlags.begin(), kToolkitFlags.end(), arg) != kToolkitFlags.end()) {
            toolkit.emplace_back(arg);
            if (takesValue && name == arg) {
                if (i + 1 == argc) {
                    return refuse(std::string(arg) + " needs a value");
                }
                ++i;
            }
        } else {
            rest.emplace_back(arg);
        }
    }

    CLI::App app("", "quarvel31");
    app.set_help_flag();  // ours is a row of the table
    app.allow_extras();   // refused below, in our own words
    for (const OptionRow& row : kOptions) {
        if (row.takes == Takes::Nothing) {
            app.add_flag(row.names);
        } else {
            app.add_option(row.names)->expected(1)->multi_option_policy(
                row.takes == Takes::EachValue ? CLI::MultiOptionPolicy::TakeAll
                                              : CLI::MultiOptionPolicy::TakeLast);
        }
    }
    CLI::Option* file = app.add_option("FILE.wu")->expected(1);
    std::reverse(rest.begin(), rest.end());  // CLI11 takes them last first
    try {
        app.parse(rest);
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string name = optionOfMessage(e.what());
        return refuse(name + " needs " + std::string(valueNeeded(name)));
    } catch (const CLI::ParseError& e) {
        return refuse(e.what());
    }
    for (const std::string& extra : app.remaining()) {
        if (extra != "--") {
            return refuse(extra.starts_with('-') ? "unknown option " + extra
                                                 : "unexpected argument " + extra);
        }
    }

    const auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
    if (given("--help")) {
        CommandLine line;
        line.action = CommandLine::Action::ShowHelp;
        return line;
    }
    if (given("--version")) {
        CommandLine line;
        line.action = CommandLine::Action::ShowVersion;
        return line;
    }
    const bool batch = std::any_of(std::begin(kOptions), std::end(kOptions), [&](const auto& row) {
        return row.batch && given(longName(row).c_str());
    });
    if (!batch) {
        CommandLine line;
        if (file->count() > 0) {
            line.session = file->as<std::string>();
            // The window would take it for one of the toolkit's options.
            if (line.session->starts_with('-')) {
                return refuse("name the session file " + *line.session + " as ./" + *line.session);
            }
        }
        return line;
    }
    if (!toolkit.empty()) {
        return refuse(toolkit.front() + " is an option of the window, not of --publish");
    }
    if (file->count() > 0) {
        return refuse("unexpected argument " + file->as<std::string>() +
                      " (the session file follows --publish)");
    }
    if (!given("--publish")) {
        return refuse("--publish FILE.wu is needed");
    }

    CommandLine line;
    line.action = CommandLine::Action::Publish;
    BatchOptions& options = line.batch;
    options.sessionFile = app.get_option("--publish")->as<std::string>();
    options.passwordFromStdin = given("--password-stdin");
    options.trusted = app.get_option("--trust")->results();
    for (const std::string& key : app.get_option("--identity")->results()) {
        options.identities.push_back(absolutePath(key));
    }
    options.quiet = given("--quiet");
    options.progress = given("--progress");
    if (given("--site-folder")) {
        options.site.siteFolder = absolutePath(app.get_option("--site-folder")->as<std::string>());
    }
    if (given("--changed-only") && given("--all")) {
        return refuse("--changed-only and --all cannot be used together");
    }
    if (given("--changed-only") || given("--all")) {
        options.site.changedOnly = given("--changed-only");
    }
    if (given("--connections")) {
        const std::string count = app.get_option("--connections")->as<std::string>();
        if (count.size() != 1 || count[0] < '1' || count[0] > '8') {
            return refuse("--connections takes a number from 1 to 8");
        }
        options.site.connections = count[0] - '0';
    }
    if (given("--limit-rate")) {
        const std::string rate = app.get_option("--limit-rate")->as<std::string>();
        const auto limit = parseRate(rate);
        if (!limit) {
            return refuse(
                "--limit-rate takes bytes a second such as 500K or 2M (at least 1K, "
                "or 0 for no limit), not " +
                rate);
        }
        options.site.limitRate = *limit;
    }
    if (given("--temporary-names")) {
        options.site.temporaryNames = true;
    }
    if (given("--ftp-engine")) {
        const std::string engine = app.get_option("--ftp-engine")->as<std::string>();
        if (engine != "pipelined" && engine != "libcurl") {
            return refuse("--ftp-engine takes pipelined or libcurl, not " + engine);
        }
        options.site.pipelinedFtp = engine == "pipelined";
    }
    if (given("--exclude")) {
        options.site.exclude = app.get_option("--exclude")->results();
    }
    if (given("--no-server-check")) {
        options.site.checkServer = false;
    }
    if (given("--delete")) {
        options.site.deleteRemoved = true;
    }
    if (given("--delete-excluded")) {
        options.site.deleteExcluded = true;
    }
    if (given("--max-delete")) {
        const std::string count = app.get_option("--max-delete")->as<std::string>();
        if (count.empty() || count.size() > 9 ||
            !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return refuse("--max-delete takes a number of files, not " + count);
        }
        options.site.maxDelete = std::stoull(count);
    }
    options.dryRun = given("--dry-run");
    return line;
}

std::string commandLineHelp() {
    std::string text =
        "Usage: quarvel31 --publish FILE.wu [OPTION...]\n"
        "       quarvel31 [FILE.wu]\n"
        "\n"
        "Publishes the publish list of a session file to its server without opening the\n"
        "window, printing each step. Without options the desktop program starts, on\n"
        "FILE.wu when one is named.\n"
        "\n";
    constexpr std::size_t kColumn = 21;
    for (const OptionRow& row : kOptions) {
        std::string label = row.names;
        if (const auto comma = label.find(','); comma != std::string::npos) {
            label.replace(comma, 1, ", ");
        }
        if (row.value != nullptr) {
            label += std::string(" ") + row.value;
        }
        text += "  " + label;
        if (label.size() + 2 + 2 > kColumn) {
            text += "\n" + std::string(kColumn, ' ');
        } else {
            text += std::string(kColumn - 2 - label.size(), ' ');
        }
        for (const char* c = row.help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n') {
                text += std::string(kColumn, ' ');
            }
        }
        text += '\n';
    }
    text +=
        "\n"
        "--site-folder, --changed-only, --all, --connections, --limit-rate,\n"
        "--temporary-names, --ftp-engine, --no-server-check, --delete,\n"
        "--delete-excluded and --max-delete take the place, for this run, of the\n"
        "destination's site settings (server, user and publish directory), which are\n"
        "kept in $XDG_CONFIG_HOME/quarvel31/sites.toml and set in the window's\n"
        "Publishing Options. What was sent where is recorded in\n"
        "$XDG_STATE_HOME/quarvel31.\n"
        "\n"
        "Each failed upload is named on standard error with its reason. SIGINT or\n"
        "SIGTERM stops the run: the current transfer ends, the connection is closed and\n"
        "the log is written; a second SIGINT ends the program at once.\n"
        "\n"
        "Exit status:\n"
        "  0    every file was transferred or unchanged\n"
        "  1    some upload or removal failed, or the removals were held back (see\n"
        "       --max-delete)\n"
        "  2    the session could not be published (file, fields, connection or login),\n"
        "       or the command line was wrong, or another run publishes to the\n"
        "       destination\n"
        "  3    every file was transferred, but the publish log could not be written\n"
        "  130  stopped by SIGINT\n"
        "  143  stopped by SIGTERM\n"
        "\n"
        "More in the manual page: man quarvel31\n";
    return text;
}

std::string versionText() {
    // The version and licence macros must expand to string literals, since they are joined with
    // their neighbours at compile time.
    return "quarvel31 " QUARVEL_VERSION
           "\n"
           "License " QUARVEL_LICENCE
           ": GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string refusalText(const std::string& reason) {
    return "quarvel31: " + reason + "\nquarvel31: try 'quarvel31 --help' for more information\n";
}

int writeToStandardOutput(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::cerr << "quarvel31: write error: "
                      << (n < 0 ? std::strerror(errno) : "nothing written") << '\n';
            return 1;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}
