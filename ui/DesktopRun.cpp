// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopRun.h"

#include <QEventLoop>

#include "platform/PrintableText.h"
#include "publish/PublishRun.h"
#include "ui/GuiThread.h"

// The run's followers on its worker thread: each call is handed to the GUI thread in the
// order the run made it, behind the service calls the run made before it.
class DesktopRun::Relay : public TranscriptSink, public PublishObserver {
public:
    Relay(DesktopRun& owner, TranscriptSink& shown) : m_owner(owner), m_shown(shown) {}

    void replaced(std::string_view text) override {
        postTo(&m_owner, [shown = &m_shown, text = std::string(text)] { shown->replaced(text); });
    }
    void appended(std::string_view piece) override {
        postTo(&m_owner,
               [shown = &m_shown, piece = std::string(piece)] { shown->appended(piece); });
    }
    void progress(const PublishProgress& progress) override {
        PublishProgress shown = progress;
        shown.remotePath = printableText(progress.remotePath);
        postTo(&m_owner, [owner = &m_owner, shown] { emit owner->progressed(shown); });
    }
    void uploadFailed(const PublishJob& job, const UploadResult& result) override {
        // The status bar shows local names and server text as the transcript does.
        postTo(&m_owner,
               [owner = &m_owner, path = QString::fromStdString(printableText(job.remotePath)),
                reason = QString::fromStdString(printableText(result.reason()))] {
                   emit owner->uploadFailed(path, reason);
               });
    }
    void notice(const std::string& text) override {
        postTo(&m_owner, [owner = &m_owner, text = QString::fromStdString(printableText(text))] {
            emit owner->noticed(text);
        });
    }
    void planned(const PublishPlan& plan) override {
        if (m_owner.dryRun()) {
            return;
        }
        std::vector<std::string> paths;
        paths.reserve(plan.jobs.size());
        for (const PublishJob& job : plan.jobs) {
            paths.push_back(job.remotePath);
        }
        postTo(&m_owner, [owner = &m_owner, paths = std::move(paths),
                          leftOut = plan.excludedEntries] { emit owner->planned(paths, leftOut); });
    }
    void delivered(std::size_t index, const PublishJob& job, const UploadResult& result) override {
        postTo(&m_owner, [owner = &m_owner, index = static_cast<int>(index), result,
                          unchanged = job.action == PublishJob::Action::Unchanged] {
            emit owner->delivered(index, result, unchanged);
        });
    }
    void removed(const std::string& remotePath, const UploadResult& result) override {
        postTo(&m_owner,
               [owner = &m_owner, remotePath, result] { emit owner->removed(remotePath, result); });
    }
    void previewed(const std::vector<PreviewEntry>& entries) override {
        postTo(&m_owner, [owner = &m_owner, entries] { emit owner->previewed(entries); });
    }

private:
    DesktopRun& m_owner;
    TranscriptSink& m_shown;
};

DesktopRun::DesktopRun(SessionState& session, UiServices& ui, FtpConnector& connector,
                       TranscriptSink& shown, SiteFolders folders)
    : m_session(session),
      m_ui(ui),
      m_connector(connector),
      m_folders(std::move(folders)),
      m_relay(std::make_unique<Relay>(*this, shown)) {}

DesktopRun::~DesktopRun() {
    stopAndWait();
}

bool DesktopRun::start(const SiteOverrides& overrides) {
    return start(overrides, PublishOptions{});
}

bool DesktopRun::start(const SiteOverrides& overrides, const PublishOptions& options) {
    if (active()) {
        return false;
    }
    // The form as it is now, copied for the run, without the lists' followers (the models
    // of the window's lists, which only the GUI thread may tell).
    m_ui.readForm();
    m_dryRun = options.dryRun;
    m_copy = std::make_unique<SessionState>(m_session);
    m_copy->availableList.setObserver(nullptr);
    m_copy->publishList.setObserver(nullptr);
    m_run = std::make_unique<PublishRun>(*m_copy, m_ui, m_connector, systemTimeSeconds, options);
    m_run->useSite(m_folders, overrides);
    m_run->addSink(*m_relay);
    m_run->setObserver(m_relay.get());
    emit started();
    try {
        m_worker = std::thread([this, run = m_run.get()] {
            std::exception_ptr error;
            QString summary;
            RunCounts counts;
            try {
                const PublishResult result = run->run();
                if (result.outcome == PublishResult::Outcome::Connected) {
                    summary = QString::fromStdString(summaryOf(result));
                    counts = {result.transferred, result.unchanged, result.failed, result.bytesSent,
                              result.dryRun};
                }
                // A log that could not be written ends the command with its file error.
                if (result.logError) {
                    std::rethrow_exception(result.logError);
                }
            } catch (...) {
                error = std::current_exception();
            }
            // The last thing the worker does: queued behind everything the run handed over.
            postTo(this, [this, error, summary, counts] { finish(error, summary, counts); });
        });
    } catch (...) {
        // No thread: the run ends before it began, and the command reports why.
        m_run.reset();
        m_copy.reset();
        emit ended();
        throw;
    }
    return true;
}

void DesktopRun::finish(std::exception_ptr error, const QString& summary, const RunCounts& counts) {
    m_worker.join();
    m_run.reset();
    // What the run changed of the session: its transcript, and that it changed it.
    m_session.transcript = std::move(m_copy->transcript);
    m_session.modified = m_copy->modified;
    m_copy.reset();
    emit ended();
    if (!summary.isEmpty()) {
        emit summarized(summary, counts);
    }
    if (error) {
        emit raised(error);
    }
}

void DesktopRun::stop() {
    if (m_run) {
        m_run->stop();
    }
}

void DesktopRun::stopAndWait() {
    if (!active()) {
        return;
    }
    stop();
    QEventLoop loop;
    connect(this, &DesktopRun::ended, &loop, &QEventLoop::quit);
    loop.exec();
}
