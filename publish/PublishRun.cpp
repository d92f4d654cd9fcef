#include "publish/PublishRun.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "publish/UploadPool.h"

#include "platform/CException.h"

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

// One upload's hold with a site: the connection's own control, and the content read
// hashed for the record. Made for each upload, on the thread that sends it.
class PublishRun::FileControl : public TransferControl {
public:
    explicit FileControl(TransferControl& connection) : m_connection(connection) {}
    bool stopRequested() const override { return m_connection.stopRequested(); }
    void sent(std::uint64_t bytes) override { m_connection.sent(bytes); }
    void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
        if (offset == 0) {
            m_hasher.restart();
            m_inOrder = true;
        }
        m_inOrder = m_inOrder && offset == m_hasher.bytes();
        m_hasher.add(data, size);
    }

    // Before the file is sent once more.
    void restart() {
        m_hasher.restart();
        m_inOrder = false;
    }
    // The file as the connection read it for `job`, when it read it all in order.
    std::optional<RecordedFile> readAs(const PublishJob& job) {
        if (!m_inOrder || !job.stamp) {
            return std::nullopt;
        }
        const std::uint64_t bytes = m_hasher.bytes();
        return RecordedFile{{bytes, job.stamp->mtimeNs}, m_hasher.finish()};
    }

private:
    TransferControl& m_connection;
    ContentHasher m_hasher;
    bool m_inOrder = false;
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

    if (s.serverName.empty() || s.userName.empty() || s.password.empty()) {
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

    // A refused login or an unreachable server raises here and ends the command; so does a
    // stop, which is told like one during the uploads.
    Control control(*this);
    std::unique_ptr<CFtpConnection> connection;
    try {
        connection = connect(control);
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

std::unique_ptr<CFtpConnection> PublishRun::connect(Control& control) {
    const SessionState& s = m_session;
    if (m_site && m_site->settings().activeData) {
        return m_connector.connectWith(s.serverName, s.userName, s.password, &control,
                                       DataConnections::ActiveFirst);
    }
    return m_connector.connect(s.serverName, s.userName, s.password, &control);
}

// What went wrong with the record is told once, when the run is over.
void PublishRun::tellRecordProblem() {
    if (m_site && m_site->problem()) {
        m_ui.messageBox(*m_site->problem(), MessageBoxType::Ok);
    }
}

void PublishRun::uploadAll(CFtpConnection& connection, PublishResult& result) {
    const std::size_t count = m_plan.jobs.size();
    UploadPool pool(m_connector, {m_session.serverName, m_session.userName, m_session.password},
                    m_options.connections, m_stop);
    std::size_t delivered = 0;
    bool cutOff = false;  // the last job delivered was ended by a stop
    // What each stored job's upload read, for the record: written by the thread that sent
    // the job before its result is handed over, read on this thread after.
    std::vector<std::optional<RecordedFile>> asSent(m_site ? count : 0);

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
    // store a directory path. An unchanged file needs no connection either.
    auto local = [&](std::size_t i) -> std::optional<UploadResult> {
        const PublishJob& job = m_plan.jobs[i];
        if (!job.namesFile) {
            return UploadResult::failure(InternetError::InvalidRemotePath,
                                         "The entry names a folder, not a file.");
        }
        if (job.action == PublishJob::Action::Unchanged) {
            return UploadResult::success();
        }
        return std::nullopt;
    };
    // On any of the pool's threads: only the job's own values are read here, and the site
    // only under its lock.
    auto task = [&](std::size_t i, CFtpConnection& on, TransferControl& control) {
        const PublishJob& job = m_plan.jobs[i];
        if (!m_site) {
            return on.PutFile(job.localPath, job.remotePath, &control);
        }
        return sendToSite(on, job, control, asSent[i]);
    };
    auto deliver = [&](std::size_t i, const UploadResult& upload) {
        const PublishJob& job = m_plan.jobs[i];
        if (job.namesFile && job.action == PublishJob::Action::Unchanged) {
            ++result.unchanged;
            m_transcript.append("File: " + job.remotePath + " unchanged.\r\n");
            m_site->unchanged(job);
        } else if (upload.stored()) {
            ++result.transferred;
            m_transcript.append("File: " + job.remotePath + " successfully transfered.\r\n");
            if (m_site) {
                m_site->sent(job, asSent[i]);
            }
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
        cutOff = upload.status == UploadResult::Status::Stopped;
        m_doneBytes += job.action == PublishJob::Action::Unchanged ? 0 : job.size;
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

// One job's upload to a site: its folders made first, and what was read for it kept in
// `asSent` once the server has it. The site is shared by the connections, so each use of
// it holds the lock; the upload itself does not.
UploadResult PublishRun::sendToSite(CFtpConnection& connection, const PublishJob& job,
                                    TransferControl& control, std::optional<RecordedFile>& asSent) {
    {
        const std::lock_guard lock(m_siteLock);
        if (auto failed = m_site->makeFolders(connection, job, &control)) {
            return *failed;
        }
        m_site->sending(job);
    }
    FileControl file(control);
    UploadResult upload = connection.PutFile(job.localPath, job.remotePath, &file);
    // A folder the record knew of may have been removed on the server since.
    if (upload.status == UploadResult::Status::Failed &&
        upload.code != InternetError::LocalFileUnreadable) {
        bool again = false;
        {
            const std::lock_guard lock(m_siteLock);
            again = m_site->remakeRecordedFolders(connection, job, &control);
        }
        if (again) {
            file.restart();
            upload = connection.PutFile(job.localPath, job.remotePath, &file);
        }
    }
    if (upload.stored()) {
        asSent = file.readAs(job);
    }
    return upload;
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
