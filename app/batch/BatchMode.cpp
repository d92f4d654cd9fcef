// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/BatchMode.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/PassphrasePrompt.h"
#include "app/batch/PasswordPrompt.h"
#include "app/batch/ProgressMeter.h"
#include "app/batch/StopOnSignals.h"
#include "app/batch/TerminalServices.h"
#include "app/batch/TerminalTranscript.h"
#include "platform/CInternetSession.h"
#include "platform/PasswordProtector.h"
#include "platform/Secret.h"
#include "platform/SecretServiceKeyRing.h"
#include "platform/TextFile.h"
#include "publish/PublishRun.h"
#include "publish/SiteFolders.h"
#include "publish/SiteSettingsFile.h"
#include "services/CommandReport.h"
#include "session/SessionFile.h"

namespace {

constexpr char kVersion[] = "3.11";

enum Status { kAllTransferred = 0, kUploadFailed = 1, kNotRun = 2, kLogNotWritten = 3 };

struct Options {
    std::optional<std::string> sessionFile;
    bool passwordFromStdin = false;
    std::vector<std::string> trusted;     // fingerprints given with --trust
    std::vector<std::string> identities;  // SSH keys given with --identity
    bool quiet = false;                   // errors only
    bool progress = false;                // the meter even when standard error is no terminal
    SiteOverrides site;                   // --site-folder, --changed-only, --all
    bool help = false;
    bool version = false;
};

void printUsage(std::ostream& out) {
    out << "Usage: quarvel31 --publish FILE.wu [--password-stdin] [--trust FINGERPRINT]\n"
           "                 [--quiet | --progress] [--site-folder DIR]\n"
           "                 [--changed-only | --all] [--connections N] [--temporary-names]\n"
           "                 [--identity FILE]\n"
           "       quarvel31 [FILE.wu]\n"
           "\n"
           "Publishes the publish list of a session file to its FTP server without opening\n"
           "the window, printing each step. Without options the desktop program starts.\n"
           "\n"
           "  --publish FILE.wu  publish the session saved in FILE.wu\n"
           "  --password-stdin   read the password from one line of standard input\n"
           "                     instead of the one saved in the session file (on a\n"
           "                     terminal it is asked for, and not shown as it is typed)\n"
           "  --trust FINGERPRINT\n"
           "                     trust, for this run only, the server certificate or SSH\n"
           "                     host key with this fingerprint, as printed when the\n"
           "                     server was refused\n"
           "  --identity FILE    log in to an SFTP server with this private key (after the\n"
           "                     SSH agent, before the default keys in ~/.ssh); a key\n"
           "                     with a passphrase is asked about on a terminal\n"
           "  --quiet            print nothing but errors\n"
           "  --progress         show the progress meter even when standard error is not\n"
           "                     a terminal (it is shown on a terminal unless --quiet)\n"
           "  --site-folder DIR  keep the folders of the files under DIR below the publish\n"
           "                     directory, making remote folders as needed\n"
           "  --changed-only     send only the files that changed since they were last\n"
           "                     sent to this destination\n"
           "  --all              send every file, and record each anew\n"
           "  --connections N    upload over N logins to the server at once (1 to 8)\n"
           "  --temporary-names  upload each file under a temporary name and rename it\n"
           "                     over the old one once it is complete\n"
           "  --help             show this help and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "--site-folder, --changed-only, --all, --connections and --temporary-names take\n"
           "the place, for this run, of the destination's site\n"
           "settings (server, user and publish directory), which are kept in\n"
           "$XDG_CONFIG_HOME/quarvel31/sites.toml and set in the window's Publishing\n"
           "Options. What was sent where is recorded in $XDG_STATE_HOME/quarvel31.\n"
           "\n"
           "Each failed upload is named on standard error with its reason. SIGINT or SIGTERM\n"
           "stops the run: the current transfer ends, the connection is closed and the log\n"
           "is written; a second SIGINT ends the program at once.\n"
           "\n"
           "Exit status: 0 every file was transferred or unchanged, 1 some upload failed,\n"
           "2 the session could not be published (file, fields, connection or login),\n"
           "3 every file was transferred but the publish log could not be written,\n"
           "130 stopped by SIGINT, 143 stopped by SIGTERM.\n";
}

// Nothing when the command line is wrong (the reason is on the error stream).
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--publish" && i + 1 < argc) {
            options.sessionFile = argv[++i];
        } else if (arg.rfind("--publish=", 0) == 0) {
            options.sessionFile = arg.substr(std::strlen("--publish="));
        } else if (arg == "--trust" && i + 1 < argc) {
            options.trusted.emplace_back(argv[++i]);
        } else if (arg.rfind("--trust=", 0) == 0) {
            options.trusted.push_back(arg.substr(std::strlen("--trust=")));
        } else if (arg == "--identity" && i + 1 < argc) {
            options.identities.push_back(absolutePath(argv[++i]));
        } else if (arg.rfind("--identity=", 0) == 0) {
            options.identities.push_back(absolutePath(arg.substr(std::strlen("--identity="))));
        } else if (arg == "--site-folder" && i + 1 < argc) {
            options.site.siteFolder = absolutePath(argv[++i]);
        } else if (arg.rfind("--site-folder=", 0) == 0) {
            options.site.siteFolder = absolutePath(arg.substr(std::strlen("--site-folder=")));
        } else if (arg == "--changed-only" || arg == "--all") {
            if (options.site.changedOnly &&
                *options.site.changedOnly != (arg == "--changed-only")) {
                std::cerr << "quarvel31: --changed-only and --all cannot be used together\n";
                return std::nullopt;
            }
            options.site.changedOnly = arg == "--changed-only";
        } else if ((arg == "--connections" && i + 1 < argc) ||
                   arg.rfind("--connections=", 0) == 0) {
            const std::string count =
                arg == "--connections" ? argv[++i] : arg.substr(std::strlen("--connections="));
            if (count.size() != 1 || count[0] < '1' || count[0] > '8') {
                std::cerr << "quarvel31: --connections takes a number from 1 to 8\n";
                return std::nullopt;
            }
            options.site.connections = count[0] - '0';
        } else if (arg == "--temporary-names") {
            options.site.temporaryNames = true;
        } else if (arg == "--password-stdin") {
            options.passwordFromStdin = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--progress") {
            options.progress = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            std::cerr << "quarvel31: "
                      << (arg == "--publish"       ? "--publish needs a session file"
                          : arg == "--trust"       ? "--trust needs a fingerprint"
                          : arg == "--identity"    ? "--identity needs a key file"
                          : arg == "--site-folder" ? "--site-folder needs a folder"
                          : arg == "--connections" ? "--connections needs a number from 1 to 8"
                                                   : "unknown argument " + arg)
                      << '\n';
            return std::nullopt;
        }
    }
    if (!options.help && !options.version && !options.sessionFile) {
        std::cerr << "quarvel31: --publish FILE.wu is needed\n";
        return std::nullopt;
    }
    return options;
}

// The keys for SFTP: those of --identity, then the destination's identity_file setting;
// a passphrase is asked for on the terminal.
SshLogin sshLoginFor(const SessionState& session, const Options& options) {
    SshLogin login;
    login.identityFiles = options.identities;
    const std::string siteKey = SiteSettingsFile(SiteFolders::user().config)
                                    .load(destinationOf(session))
                                    .settings.identityFile;
    if (!siteKey.empty()) {
        login.identityFiles.push_back(siteKey);
    }
    login.askPassphrase = askPassphraseOnTerminal;
    return login;
}

// The terminal's width in columns, or 80 when standard error is no terminal.
int terminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int publish(const Options& options) {
    SessionState session;
    TerminalServices ui(std::cerr);
    try {
        const PasswordProtector protector(PasswordProtector::defaultKeyFolder(),
                                          &SecretServiceKeyRing::instance());
        const SessionFileRead read = readSessionFile(session, *options.sessionFile, protector);
        if (!read) {
            ui.messageBox("Unable to open file " + *options.sessionFile + ".", MessageBoxType::Ok);
            return kNotRun;
        }
        if (options.passwordFromStdin) {
            std::string line = readPasswordLine();
            session.password.swap(line);
            wipeSecret(line);
        } else if (read.passwordUnreadable) {
            ui.messageBox("The password saved in " + *options.sessionFile +
                              " could not be read. Give it with --password-stdin, or type it"
                              " again in the window and save the session.",
                          MessageBoxType::Ok);
            return kNotRun;
        }

        CInternetSession internet;
        for (const std::string& fingerprint : options.trusted) {
            internet.trustForThisSession(fingerprint);
        }
        internet.setSshLogin(sshLoginFor(session, options));
        PublishRun run(session, ui, internet);
        run.useSite(SiteFolders::user(), options.site);
        const bool meter = !options.quiet && (options.progress || isatty(STDERR_FILENO) == 1);
        ProgressMeter progress(std::cerr, meter, terminalWidth());
        TerminalTranscript terminal(std::cout, &progress);
        if (!options.quiet) {
            run.addSink(terminal);
        }
        run.setObserver(&progress);
        const StopOnSignals signals(run);
        const PublishResult result = run.run();
        progress.clear();
        if (result.logError) {
            reportCommandError(ui, CommandSource::MenuOrShortcut, result.logError);
        }
        if (signals.received() != 0) {
            return 128 + signals.received();
        }
        if (result.outcome != PublishResult::Outcome::Connected) {
            return kNotRun;
        }
        if (result.failed > 0) {
            return kUploadFailed;
        }
        return result.logWritten ? kAllTransferred : kLogNotWritten;
    } catch (const CUntrustedServerException& e) {
        // Nobody can be asked here: the reason and the fingerprint, and how to go on.
        reportCommandError(ui, CommandSource::MenuOrShortcut, std::current_exception());
        if (!(e.question().kind == TrustQuestion::Kind::HostKey && e.question().changed)) {
            std::cerr << "quarvel31: to trust this server for one run, add --trust "
                      << e.fingerprint() << '\n';
        }
        return kNotRun;
    } catch (...) {
        reportCommandError(ui, CommandSource::MenuOrShortcut, std::current_exception());
        return kNotRun;
    }
}

}  // namespace

bool isBatchInvocation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--publish" || arg.rfind("--publish=", 0) == 0 || arg == "--password-stdin" ||
            arg == "--trust" || arg.rfind("--trust=", 0) == 0 || arg == "--help" ||
            arg == "--version" || arg == "--quiet" || arg == "--progress" ||
            arg == "--site-folder" || arg.rfind("--site-folder=", 0) == 0 ||
            arg == "--changed-only" || arg == "--all" || arg == "--connections" ||
            arg.rfind("--connections=", 0) == 0 || arg == "--temporary-names" ||
            arg == "--identity" || arg.rfind("--identity=", 0) == 0) {
            return true;
        }
    }
    return false;
}

int runBatch(int argc, char** argv) {
    // Output piped into `head -1` must not end the run: once the reader is gone, writes
    // to standard output fail quietly and the run, and its log, go on.
    std::signal(SIGPIPE, SIG_IGN);
    const auto options = parse(argc, argv);
    if (!options) {
        printUsage(std::cerr);
        return kNotRun;
    }
    if (options->help) {
        printUsage(std::cout);
        return 0;
    }
    if (options->version) {
        std::cout << "quarvel31 " << kVersion << '\n';
        return 0;
    }
    return publish(*options);
}
