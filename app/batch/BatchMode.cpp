// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/BatchMode.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "app/batch/PassphrasePrompt.h"
#include "app/batch/PasswordPrompt.h"
#include "app/batch/ProgressMeter.h"
#include "app/batch/SessionFileDiagnosis.h"
#include "app/batch/StopOnSignals.h"
#include "app/batch/TerminalServices.h"
#include "app/batch/TerminalTranscript.h"
#include "platform/CInternetSession.h"
#include "platform/PasswordProtector.h"
#include "platform/PrintableText.h"
#include "platform/Secret.h"
#include "platform/SecretServiceKeyRing.h"
#include "platform/TextFile.h"
#include "publish/PublishRun.h"
#include "publish/SiteFolders.h"
#include "publish/SiteSettingsFile.h"
#include "services/CommandReport.h"
#include "session/SessionFile.h"

// The sanitizers report at exit (leaks, the races seen): under one the usual exit stays.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARVEL_USUAL_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARVEL_USUAL_EXIT 1
#endif
#endif

namespace {

// The exit statuses of a batch run. A run stopped by a signal returns 128 plus the signal's number
// instead, and kNotRun also covers an exception thrown midway.
enum Status { kAllTransferred = 0, kUploadFailed = 1, kNotRun = 2, kLogNotWritten = 3 };

// The keys for SFTP: those of --identity, then the destination's identity_file setting;
// a passphrase is asked for on the terminal.
SshLogin sshLoginFor(const SessionState& session, const BatchOptions& options) {
    SshLogin login;
    login.identityFiles = options.identities;
    // The setting is looked up by the session's destination, so the session file must have been
    // read before this is called.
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
    // The call can succeed and still report zero columns, so that case falls back to 80 as well.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int publishSession(const BatchOptions& options);

}  // namespace

int runBatch(const BatchOptions& options) {
    const int status = publishSession(options);
    // The designed messages said what failed; a file that was never a session file at all
    // is the likelier cause, and worth its own line.
    if (status == kNotRun) {
        if (const auto why = whyFileIsNotASessionFile(options.sessionFile)) {
            TerminalServices(std::cerr).messageBox(
                options.sessionFile + " does not look like a session file: " + *why + ".",
                MessageBoxType::Ok);
        }
    }
#ifdef QUARVEL_USUAL_EXIT
    return status;
#else
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}

namespace {

int publishSession(const BatchOptions& options) {
    // Output piped into `head -1` must not end the run: once the reader is gone, writes
    // to standard output fail quietly and the run, and its log, go on.
    std::signal(SIGPIPE, SIG_IGN);
    SessionState session;
    TerminalServices ui(std::cerr);
    try {
        const PasswordProtector protector(PasswordProtector::defaultKeyFolder(),
                                          &SecretServiceKeyRing::instance());
        const SessionFileRead read = readSessionFile(session, options.sessionFile, protector);
        if (!read) {
            ui.messageBox("Unable to open file " + options.sessionFile + ".", MessageBoxType::Ok);
            ui.messageBox(
                options.sessionFile + ": " + whySessionFileDidNotOpen(options.sessionFile),
                MessageBoxType::Ok);
            return kNotRun;
        }
        if (options.passwordFromStdin) {
            std::string line = readPasswordLine();
            session.password.swap(line);
            wipeSecret(line);
        } else if (read.passwordUnreadable) {
            ui.messageBox("The password saved in " + options.sessionFile +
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
        PublishOptions runOptions;
        runOptions.dryRun = options.dryRun;
        runOptions.keepTranscript = false;  // the terminal shows it; nothing reads it after
        PublishRun run(session, ui, internet, systemTimeSeconds, runOptions);
        run.useSite(SiteFolders::user(), options.site);
        const bool meter = !options.quiet && (options.progress || isatty(STDERR_FILENO) == 1);
        ProgressMeter progress(std::cerr, meter, terminalWidth(), options.quiet);
        TerminalTranscript terminal(std::cout, &progress);
        // A dry run's answer is its output; the connection's steps would only hide it.
        if (!options.quiet && !options.dryRun) {
            run.addSink(terminal);
        }
        if (options.dryRun) {
            progress.showPreviewOn(std::cout);
        }
        run.setObserver(&progress);
        const StopOnSignals signals(run);
        const PublishResult result = run.run();
        progress.clear();
        if (!result.logRefusal.empty()) {
            std::cerr << "quarvel31: " << printableText(result.logRefusal) << '\n';
        }
        if (!options.quiet && result.outcome == PublishResult::Outcome::Connected) {
            std::cerr << "quarvel31: " << summaryOf(result) << '\n';
        }
        if (result.logError) {
            reportCommandError(ui, CommandSource::MenuOrShortcut, result.logError);
        }
        if (signals.received() != 0) {
            return 128 + signals.received();
        }
        if (result.outcome != PublishResult::Outcome::Connected) {
            return kNotRun;
        }
        if (result.failed > 0 || result.removalsHeld) {
            return kUploadFailed;
        }
        return result.logWritten ? kAllTransferred : kLogNotWritten;
    } catch (const CUntrustedServerException& e) {
        // Nobody can be asked here: the reason and the fingerprint, and how to go on.
        reportCommandError(ui, CommandSource::MenuOrShortcut, std::current_exception());
        // A changed certificate or host key is a warning, not a first contact: no way
        // around it is offered here.
        if (!e.question().changed) {
            std::cerr << "quarvel31: to trust this server for one run, add --trust "
                      << e.fingerprint() << '\n';
        } else if (e.question().kind == TrustQuestion::Kind::Certificate) {
            std::cerr << "quarvel31: if the new certificate is right, publish the session once "
                         "from the window and trust it there\n";
        }
        return kNotRun;
    } catch (...) {
        reportCommandError(ui, CommandSource::MenuOrShortcut, std::current_exception());
        return kNotRun;
    }
}

}  // namespace
