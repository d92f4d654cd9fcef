#pragma once

#include <exception>
#include <string>

#include "platform/CInternetSession.h"
#include "publish/PublishLog.h"
#include "session/SessionState.h"
#include "ui/UiServices.h"

// How a run ended, for callers that act on it (the batch mode's exit status). The run
// itself shows everything through the services; the window ignores this.
struct PublishResult {
    enum class Outcome {
        MissingFields,  // a required field was empty; nothing was sent
        NoConnection,   // the connect step gave no connection
        Connected,      // logged in; every entry was tried
    };
    Outcome outcome = Outcome::MissingFields;
    int transferred = 0;  // uploads the server took
    int failed = 0;       // uploads that failed
    // False when the log entry could not be opened or written.
    bool logWritten = true;
    // The file error of a log write that failed after the file was opened: the run has
    // ended by then, and the caller shows it as the error that ended the command.
    std::exception_ptr logError;
};

// The Publish command: log in once, upload every publish-list entry in binary mode into
// publishDirectory, report each step in the transcript and on the progress bar, close,
// and hand the transcript to the publish log. An error of the connect step (name not
// resolved, no server, login refused) propagates to the caller's command-error report;
// a failed write of the log is handed back in the result instead, with what was sent.
PublishResult runPublish(SessionState& s, UiServices& ui, CInternetSession& internet,
                         const Clock& now = systemTimeSeconds);

// The name under which an entry is stored: the text after its last '/' or '\'; an entry
// with neither is its own name, and one that ends in a separator gives an empty name.
std::string remoteNameOf(const std::string& entry);
