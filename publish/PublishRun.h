// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/FtpConnector.h"
#include "publish/PublishLog.h"
#include "publish/PublishPlan.h"
#include "publish/PublishProgress.h"
#include "publish/PublishSite.h"
#include "publish/RunLock.h"
#include "publish/Transcript.h"
#include "publish/UploadPool.h"
#include "services/UiServices.h"
#include "session/SessionState.h"

// How a run ended, for callers that act on it (the batch mode's exit status, the summary
// on the status bar). The run itself shows everything through the services.
struct PublishResult {
    enum class Outcome {
        MissingFields,  // a required field was empty; nothing was sent
        SiteUnusable,   // the destination's site settings cannot be used; nothing was sent
        Busy,           // another run publishes to the destination; nothing was sent
        NoConnection,   // the connect step gave no connection
        Connected,      // logged in; every entry was tried unless the run was stopped
    };
    Outcome outcome = Outcome::MissingFields;
    int transferred = 0;   // uploads the server took
    int unchanged = 0;     // entries not sent: the server has them as they are
    int failed = 0;        // uploads that failed (one cut off by a stop among them)
    bool stopped = false;  // a stop ended the run early
    int notTried = 0;      // entries a stop left untried
    int removed = 0;       // files removed from the server: published before, gone locally
    int leftInPlace = 0;   // files to remove that changed on the server: left, not ours
    // The removals were held back: the run would have removed every file published to the
    // destination, or more than half of many, or more than the limit allows.
    bool removalsHeld = false;
    int leftOut = 0;  // files never sent, being secrets (the plan says which)
    // A dry run changed nothing: these say what the run would have done.
    bool dryRun = false;
    int toSend = 0;
    int toRemove = 0;
    int toFail = 0;  // entries the run could not send, files it could not check
    // False when the log entry could not be opened or written.
    bool logWritten = true;
    // Why the log file was not opened, naming it: for a front end that shows more than
    // the open failure's message.
    std::string logRefusal;
    // The file error of a log write that failed after the file was opened: the run has
    // ended by then, and the caller shows it as the error that ended the command.
    std::exception_ptr logError;
    // The sizes of the files the server took.
    std::uint64_t bytesSent = 0;
};

// "3 sent, 1 unchanged, 0 failed", ", 2 removed" when files were removed (", 1 left in
// place", ", removals held back" where that applies), ", 2 not tried" after a stop, and
// ", 1 left out" when secrets were: the run in a line. For a dry run: "3 to send,
// 1 unchanged, 2 to remove" (and what was left out).
std::string summaryOf(const PublishResult& result);

// What a run may do beyond one connection and final names.
struct PublishOptions {
    // 1 to 8: uploads over this many logins to the server at once; a destination's site
    // settings may ask for more.
    int connections = 1;
    // Without site settings: each file under a temporary name, renamed when complete.
    bool temporaryNames = false;
    // Logs in and reads what it needs (the server's listings) to tell what the run would
    // do, tells it to the observer, and changes nothing: no upload, no removal, no record,
    // no log entry.
    bool dryRun = false;
    // Before files are removed from the server, the user is asked, with their number.
    bool askBeforeRemoving = false;
    // When not empty: only the files of the plan with these remote paths go (the ones that
    // failed in the run before), and nothing is removed.
    std::vector<std::string> onlyRemotePaths = {};
    // How long a run waits for another run to the same destination to end before it gives
    // up and publishes nothing.
    std::chrono::milliseconds waitForOtherRun = std::chrono::seconds(10);
    // The session's text keeps the whole transcript (a window shows it); without it only
    // the sinks follow it, as the batch mode's terminal does.
    bool keepTranscript = true;
};

// The Publish command: log in, upload every publish-list entry in binary mode into
// publishDirectory, report each step in the transcript and on the progress bar, close,
// and hand the transcript to the publish log. What the run will do is decided before the
// first change on the server: the plan, checked against the record and, with changed
// files only, against the server's listings. The uploads then go over one or several
// connections from one loop; the transcript is written in list order, line for line the
// same whatever the number of connections.
//
// run() works on the calling thread; stop() may be called from any thread at any time:
// the transfers under way end within a fraction of a second, the connections are closed,
// the transcript says how many entries were not tried, and the log is written as usual.
class PublishRun {
public:
    PublishRun(SessionState& s, UiServices& ui, FtpConnector& connector,
               Clock now = systemTimeSeconds, PublishOptions options = {});
    ~PublishRun();
    PublishRun(const PublishRun&) = delete;
    PublishRun& operator=(const PublishRun&) = delete;

    // Before run(): another follower of the transcript, and of the run's progress.
    void addSink(TranscriptSink& sink) { m_transcript.addSink(sink); }
    void setObserver(PublishObserver* observer) { m_observer = observer; }
    // Before run(): publish with the site settings of the session's destination, kept in
    // `folders`, as `overrides` change them for this run, and record there what is sent.
    // Without it the run sends every file under its bare name and records nothing.
    void useSite(SiteFolders folders, SiteOverrides overrides = {});

    // An error of the connect step (name not resolved, no server, login refused)
    // propagates to the caller's command-error report; a failed write of the log is
    // handed back in the result instead, with what was sent.
    PublishResult run();

    void stop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }

private:
    class Control;
    class ActiveConnector;

    FtpConnector& connector();
    bool takeDestination(PublishResult& result);
    int connections() const;
    void checkServer(UploadPool& pool);
    void uploadAll(UploadPool& pool, PublishResult& result);
    // A file to remove, and what the listing of its folder showed of it.
    struct Removing {
        PublishSite::Removal removal;
        enum class State { AsLeft, Gone, Changed, Unchecked };
        State state = State::Unchecked;
        UploadResult listing;  // of its folder, when it failed
    };
    std::vector<Removing> checkRemovals(UploadPool& pool, std::vector<PublishSite::Removal> all);
    // Why the removals are held back, in a sentence; nothing when they may go. `published`:
    // the files of the destination that are ours or about to be.
    std::optional<std::string> removalLimit(const std::vector<Removing>& removing,
                                            std::size_t published) const;
    bool askToRemove(const std::vector<Removing>& removing, bool overLimit, std::size_t published);
    bool publishDirectoryMissing(CFtpConnection& connection);
    void preview(const std::vector<Removing>& removing, const std::optional<std::string>& held,
                 bool directoryMissing, PublishResult& result);
    void removeAll(UploadPool& pool, CFtpConnection& first, const std::vector<Removing>& removing,
                   PublishResult& result);
    void noteStopped(PublishResult& result, int notTried);
    void tellDuplicates();
    void tellFtpEngine(const std::string& server);
    std::optional<std::string> endRecord();
    void tellRecordProblem(const std::optional<std::string>& problem);
    void follow(UploadPool* pool, bool force);
    void report(bool force);

    SessionState& m_session;
    UiServices& m_ui;
    FtpConnector& m_connector;
    Clock m_now;
    PublishOptions m_options;
    Transcript m_transcript;
    PublishLogEntry m_log;
    PublishObserver* m_observer = nullptr;
    std::unique_ptr<PublishSite> m_site;
    std::string m_stateFolder;           // with site settings: where the run's lock is
    std::unique_ptr<RunLock> m_runLock;  // held from before the record is read to the end
    std::unique_ptr<ActiveConnector> m_active;
    std::atomic<bool> m_stop{false};

    // Progress, kept on the run's thread only.
    PublishPlan m_plan;
    PublishProgress m_progress;
    std::size_t m_delivered = 0;
    std::size_t m_batchOffset = 0;  // of the plan's jobs in the batch under way
    std::uint64_t m_doneBytes = 0;  // of the files finished so far
    std::chrono::steady_clock::time_point m_lastReport{};
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> m_samples;
};

// One run with the session's own services and no other sink or observer.
PublishResult runPublish(SessionState& s, UiServices& ui, FtpConnector& connector,
                         const Clock& now = systemTimeSeconds);
