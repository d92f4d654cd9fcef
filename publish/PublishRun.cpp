// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishRun.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "publish/UploadPool.h"

#include "platform/CException.h"
#include "platform/FtpServerName.h"

// A connector whose logins ask for active data connections first.
class PublishRun::ActiveConnector : public FtpConnector {
public:
    explicit ActiveConnector(FtpConnector& inner) : m_inner(inner) {}
    std::unique_ptr<CFtpConnection> connect(const std::string& server, const std::string& user,
                                            const std::string& password,
                                            TransferControl* control) override {
        return m_inner.connectWith(server, user, password, control, DataConnections::ActiveFirst);
    }
    bool mayAsk(const std::string& server) const override { return m_inner.mayAsk(server); }

private:
    FtpConnector& m_inner;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// The client reports the directory into a buffer of 2,048 characters.
constexpr std::size_t kMaxDirectoryText = 2047;
// Progress is told at most this often, so that showing it costs the run nothing.
constexpr auto kReportEvery = std::chrono::milliseconds(100);
// The rate is measured over about this long.
constexpr auto kRateWindow = std::chrono::seconds(3);

std::string stoppedLine(int notTried) {
    return "Publishing stopped: " + std::to_string(notTried) +
           (notTried == 1 ? " entry" : " entries") + " not tried.\r\n";
}

}  // namespace

// The run's hold on the connect step: the run's stop request ends it.
class PublishRun::Control : public TransferControl {
public:
    explicit Control(PublishRun& run) : m_run(run) {}
    bool stopRequested() const override { return m_run.stopRequested(); }
    void sent(std::uint64_t) override {}  // the login's bytes are no file's

private:
    PublishRun& m_run;
};

PublishRun::PublishRun(SessionState& s, UiServices& ui, FtpConnector& connector, Clock now,
                       PublishOptions options)
    : m_session(s),
      m_ui(ui),
      m_connector(connector),
      m_now(std::move(now)),
      m_options(options),
      m_transcript(s.transcript) {
    m_transcript.addSink(m_log);
}

PublishRun::~PublishRun() = default;

void PublishRun::useSite(SiteFolders folders, SiteOverrides overrides) {
    m_site = std::make_unique<PublishSite>(std::move(folders), std::move(overrides));
}

PublishResult PublishRun::run() {
    SessionState& s = m_session;
    PublishResult result;
    s.modified = 1;
    m_ui.readForm();

    // The bar is reset before the fields are tested, so a run that stops there resets it too.
    m_ui.setProgressRange(s.publishList.count());
    m_ui.setProgressPos(0);

    // An SFTP login may need no password (a key, the agent) and no user name (~/.ssh/config
    // names one).
    const bool sftp = parseFtpServerName(s.serverName).has_value() &&
                      parseFtpServerName(s.serverName)->security == FtpSecurity::Sftp;
    if (s.serverName.empty() || (!sftp && (s.userName.empty() || s.password.empty()))) {
        m_ui.messageBox("Required Information is Missing.", MessageBoxType::Ok);
        return result;
    }

    if (m_site) {
        m_site->open(destinationOf(s), m_ui);
        m_plan = m_site->plan(s.publishList);
    } else {
        m_plan = planPublish(s.publishList, s.publishDirectory);
    }
    m_progress.files = static_cast<int>(m_plan.jobs.size());
    m_progress.runSize = m_plan.totalBytes;

    m_transcript.replace("Attempting Connection....Please Wait\r\n");
    m_ui.showForm();
    m_ui.repaintStatus();

    // Where no login can ask a question, the other connections log in beside the first.
    if (connections() > 1 && !connector().mayAsk(s.serverName)) {
        m_pool = std::make_unique<UploadPool>(
            connector(), UploadPool::Account{s.serverName, s.userName, s.password}, connections(),
            m_stop);
        m_pool->prestart();
    }

    // A refused login or an unreachable server raises here and ends the command; so does a
    // stop, which is told like one during the uploads.
    Control control(*this);
    std::unique_ptr<CFtpConnection> connection;
    try {
        connection = connector().connect(s.serverName, s.userName, s.password, &control);
    } catch (const CInternetException& e) {
        if (e.code() != InternetError::OperationCancelled || !stopRequested()) {
            throw;
        }
        result.outcome = PublishResult::Outcome::NoConnection;
        noteStopped(result, m_progress.files);
        tellRecordProblem();
        m_log.write(s, m_ui, m_now);
        return result;
    }
    if (!connection) {
        result.outcome = PublishResult::Outcome::NoConnection;
        m_transcript.replace("Could Not Connect\r\n");
        m_ui.showForm();
        m_ui.repaintStatus();
    } else {
        result.outcome = PublishResult::Outcome::Connected;
        m_transcript.replace("Connection Established\r\n");
        std::string directory;
        if (!connection->GetCurrentDirectory(directory)) {
            directory.clear();
        }
        if (directory.size() > kMaxDirectoryText) {
            directory.resize(kMaxDirectoryText);
        }
        m_transcript.append("Current Directory " + directory + "\r\n");
        m_ui.showForm();
        m_ui.repaintStatus();

        uploadAll(*connection, result);

        connection->Close();
        connection.reset();
        m_transcript.append("Connection Closed\r\n");
        if (result.stopped) {
            noteStopped(result, result.notTried);
        }
        m_ui.repaintStatus();
        m_ui.showForm();
    }

    tellRecordProblem();
    try {
        result.logWritten = m_log.write(s, m_ui, m_now);
    } catch (const CFileException&) {
        result.logWritten = false;
        result.logError = std::current_exception();
    }
    return result;
}

// The connector the destination's settings ask for: with active data connections, every
// login of the run (the first and the pool's) asks for them.
FtpConnector& PublishRun::connector() {
    if (m_site && m_site->settings().activeData) {
        if (!m_active) {
            m_active = std::make_unique<ActiveConnector>(m_connector);
        }
        return *m_active;
    }
    return m_connector;
}

int PublishRun::connections() const {
    return m_site ? std::max(m_options.connections, m_site->settings().connections)
                  : m_options.connections;
}

// What went wrong with the record is told once, when the run is over.
void PublishRun::tellRecordProblem() {
    if (m_site) {
        m_site->finish();
    }
    if (m_site && m_site->problem()) {
        m_ui.messageBox(*m_site->problem(), MessageBoxType::Ok);
    }
}

void PublishRun::uploadAll(CFtpConnection& connection, PublishResult& result) {
    const std::size_t count = m_plan.jobs.size();
    if (!m_pool) {
        m_pool = std::make_unique<UploadPool>(
            connector(),
            UploadPool::Account{m_session.serverName, m_session.userName, m_session.password},
            connections(), m_stop);
    }
    UploadPool& pool = *m_pool;
    if (m_site) {
        m_site->startSending(m_plan);
    }
    std::size_t delivered = 0;
    bool cutOff = false;  // the last job delivered was ended by a stop

    // Progress names the next job in list order; the bytes are those of every transfer
    // under way. Called on this thread only.
    auto follow = [&](bool force) {
        if (delivered < count) {
            const PublishJob& job = m_plan.jobs[delivered];
            m_progress.file = static_cast<int>(delivered) + 1;
            m_progress.remotePath = job.remotePath;
            m_progress.fileSize = job.size;
        }
        m_progress.fileBytes = pool.bytesInFlight();
        m_progress.runBytes = m_doneBytes + m_progress.fileBytes;
        report(force);
    };
    // An entry ending in a separator names no file: it fails without asking the server to
    // store a directory path. A file the server has as it is needs no connection either.
    auto local = [&](std::size_t i) -> std::optional<UploadResult> {
        if (m_plan.jobs[i].action == PublishJob::Action::Unchanged) {
            return UploadResult::success();
        }
        if (!m_plan.jobs[i].namesFile) {
            return UploadResult::failure(InternetError::InvalidRemotePath,
                                         "The entry names a folder, not a file.");
        }
        return std::nullopt;
    };
    // On any of the pool's threads: only the job's own values are read here.
    auto task = [&](std::size_t i, CFtpConnection& on, TransferControl& control) {
        const PublishJob& job = m_plan.jobs[i];
        return m_site ? m_site->upload(on, i, job, control)
                      : sendFile(on, job, control, m_options.temporaryNames);
    };
    auto deliver = [&](std::size_t i, const UploadResult& upload) {
        const PublishJob& job = m_plan.jobs[i];
        if (job.action == PublishJob::Action::Unchanged) {
            ++result.unchanged;
            m_transcript.append("File: " + job.remotePath + " unchanged.\r\n");
            m_site->unchanged(job);
        } else if (upload.stored()) {
            ++result.transferred;
            m_transcript.append("File: " + job.remotePath + " successfully transfered.\r\n");
        } else {
            ++result.failed;
            m_transcript.append("Unable to transfer file: " + job.remotePath + "\r\n");
            if (m_observer != nullptr) {
                m_observer->uploadFailed(job, upload);
            }
        }
        if (!upload.note.empty()) {
            m_transcript.append(upload.note + "\r\n");
        }
        if (m_site && job.action == PublishJob::Action::Send) {
            m_site->delivered(i, job, upload);
        }
        cutOff = upload.status == UploadResult::Status::Stopped;
        m_doneBytes += job.action == PublishJob::Action::Send ? job.size : 0;
        ++delivered;
        m_ui.repaintStatus();
        m_ui.showForm();
        m_ui.setProgressPos(static_cast<int>(delivered));
        follow(false);
    };

    follow(true);
    const std::size_t done =
        pool.run(count, connection, local, task, deliver, [&] { follow(false); });
    if (done < count || cutOff) {
        result.stopped = true;
        result.notTried = static_cast<int>(count - done);
    }
}

void PublishRun::noteStopped(PublishResult& result, int notTried) {
    result.stopped = true;
    result.notTried = notTried;
    m_transcript.append(stoppedLine(notTried));
    m_ui.showForm();
    m_ui.repaintStatus();
}

// Tells the observer how far the run is, at most once per kReportEvery unless `force`.
void PublishRun::report(bool force) {
    if (m_observer == nullptr) {
        return;
    }
    const auto now = SteadyClock::now();
    if (!force && now - m_lastReport < kReportEvery) {
        return;
    }
    m_lastReport = now;
    m_samples.emplace_back(now, m_progress.runBytes);
    while (m_samples.size() > 2 && now - m_samples.front().first > kRateWindow) {
        m_samples.pop_front();
    }
    const auto& [since, bytesThen] = m_samples.front();
    const double seconds = std::chrono::duration<double>(now - since).count();
    if (seconds >= 0.5) {
        m_progress.bytesPerSecond = static_cast<double>(m_progress.runBytes - bytesThen) / seconds;
    }
    if (m_progress.bytesPerSecond > 0) {
        const std::uint64_t left =
            m_progress.runSize > m_progress.runBytes ? m_progress.runSize - m_progress.runBytes : 0;
        m_progress.secondsLeft = static_cast<double>(left) / m_progress.bytesPerSecond;
    }
    m_observer->progress(m_progress);
}

PublishResult runPublish(SessionState& s, UiServices& ui, FtpConnector& connector,
                         const Clock& now) {
    PublishRun run(s, ui, connector, now);
    return run.run();
}
