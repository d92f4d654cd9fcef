// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "platform/FtpConnector.h"
#include "publish/PublishProgress.h"
#include "publish/SiteFolders.h"
#include "publish/SiteSettings.h"
#include "publish/Transcript.h"
#include "services/UiServices.h"
#include "session/SessionState.h"

class PublishRun;
struct PublishOptions;

// What a run that logged in did, in numbers.
struct RunCounts {
    int sent = 0;
    int unchanged = 0;
    int failed = 0;
    std::uint64_t bytesSent = 0;
    bool dryRun = false;
};

// The window's Publish run: the run goes on a worker thread of its own while the GUI
// thread's event loop goes on as usual. The worker gets a copy of the session, read from
// the form when the run starts, and the window's session gets the run's transcript back
// when it ends; the worker never touches the window's state. What the run asks of the services the
// services carry out on the GUI thread; the transcript reaches `shown` piece by piece there, and
// progress and failed uploads come as signals there. Every run publishes with the site
// settings of the session's destination, kept in `folders`, and records there what it sent.
// Every member is for the GUI thread.
class DesktopRun : public QObject {
    Q_OBJECT
public:
    DesktopRun(SessionState& session, UiServices& ui, FtpConnector& connector,
               TranscriptSink& shown, SiteFolders folders);
    // Stops a run that is going and waits for its end first.
    ~DesktopRun() override;

    // Starts a run, with the destination's settings as `overrides` change them for it and
    // with `options` (a dry run, the question before removing): started() is emitted
    // before this returns. False, and nothing done, while a run is
    // going. When no worker thread can be made, ended() follows at once and the error is
    // raised here.
    bool start(const SiteOverrides& overrides = {});
    bool start(const SiteOverrides& overrides, const PublishOptions& options);
    // Asks the run under way to stop; it ends within a fraction of a second.
    void stop();
    // From start() until ended() has been emitted.
    bool active() const { return m_run != nullptr; }
    // Whether the run under way, or the last one, is a dry run.
    bool dryRun() const { return m_dryRun; }
    // Stops the run under way and returns once ended() has been emitted. Events are
    // handled meanwhile, since the run's last calls on the services need the GUI thread.
    void stopAndWait();

signals:
    void started();
    void progressed(const PublishProgress& progress);
    // Right after the transcript's line for the failed upload has reached `shown`.
    void uploadFailed(const QString& remotePath, const QString& reason);
    // A sentence about the run for the status bar, before the uploads (entries outside the
    // site folder, entries that share a remote path).
    void noticed(const QString& text);
    // The files of a run that sends (not of a dry run), before anything is sent: each job's
    // remote path in list order, and the entries left out, as listed.
    void planned(const std::vector<std::string>& remotePaths,
                 const std::vector<std::string>& leftOut);
    // Job `index` (from 0) of planned()'s list has its result; an unchanged one was not sent.
    void delivered(int index, const UploadResult& result, bool unchanged);
    // A file published before was removed from the server, or failed to be.
    void removed(const std::string& remotePath, const UploadResult& result);
    // A dry run's answer (see PublishOptions::dryRun).
    void previewed(const std::vector<PreviewEntry>& entries);
    // After the run's last transcript piece and its last call on the services.
    void ended();
    // Right after ended(), for a run that logged in: "3 sent, 0 unchanged, 1 failed", and
    // the counts it says.
    void summarized(const QString& summary, const RunCounts& counts);
    // Right after ended(), when the run ended with an error (for the command-error report).
    void raised(std::exception_ptr error);

private:
    class Relay;

    void finish(std::exception_ptr error, const QString& summary, const RunCounts& counts);

    SessionState& m_session;
    UiServices& m_ui;
    FtpConnector& m_connector;
    SiteFolders m_folders;
    std::unique_ptr<Relay> m_relay;
    std::unique_ptr<SessionState> m_copy;  // the run's own, from start() to its end
    std::unique_ptr<PublishRun> m_run;
    std::thread m_worker;
    bool m_dryRun = false;
};
