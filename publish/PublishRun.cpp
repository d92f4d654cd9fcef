#include "publish/PublishRun.h"

#include <cstddef>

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

// The run's hold on each transfer: the bytes sent go into the progress, and the run's stop
// request ends the transfer.
class PublishRun::Control : public TransferControl {
public:
    explicit Control(PublishRun& run) : m_run(run) {}
    bool stopRequested() const override { return m_run.stopRequested(); }
    void sent(std::uint64_t bytes) override {
        if (m_run.m_progress.file == 0) {
            return;  // the login, before any file
        }
        m_run.m_progress.fileBytes = bytes;
        m_run.m_progress.runBytes = m_run.m_doneBytes + bytes;
        m_run.report(false);
    }

private:
    PublishRun& m_run;
};

PublishRun::PublishRun(SessionState& s, UiServices& ui, FtpConnector& connector, Clock now)
    : m_session(s),
      m_ui(ui),
      m_connector(connector),
      m_now(std::move(now)),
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
    m_log.write(s, m_ui, m_now);
    return result;
}

std::unique_ptr<CFtpConnection> PublishRun::connect(Control& control) {
    const SessionState& s = m_session;
    if (m_site && m_site->settings().activeData) {
        return m_connector.connectWith(s.serverName, s.userName, s.password, &control,
                                       DataConnections::Active);
    }
    return m_connector.connect(s.serverName, s.userName, s.password, &control);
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
    Control control(*this);
    if (m_site) {
        m_site->startSending(m_plan);
    }
    const int count = static_cast<int>(m_plan.jobs.size());
    for (int i = 0; i < count; ++i) {
        if (stopRequested()) {
            result.stopped = true;
            result.notTried = count - i;
            return;
        }
        const PublishJob& job = m_plan.jobs[static_cast<std::size_t>(i)];
        if (job.action == PublishJob::Action::Unchanged) {
            ++result.unchanged;
            m_transcript.append("File: " + job.remotePath + " unchanged.\r\n");
            m_site->unchanged(job);
            m_ui.repaintStatus();
            m_ui.showForm();
            m_ui.setProgressPos(i + 1);
            continue;
        }
        m_progress.file = i + 1;
        m_progress.remotePath = job.remotePath;
        m_progress.fileSize = job.size;
        m_progress.fileBytes = 0;
        report(i == 0);

        const UploadResult upload = send(connection, job, control);
        if (upload.stored()) {
            ++result.transferred;
            m_transcript.append("File: " + job.remotePath + " successfully transfered.\r\n");
        } else {
            ++result.failed;
            m_transcript.append("Unable to transfer file: " + job.remotePath + "\r\n");
            if (m_observer != nullptr) {
                m_observer->uploadFailed(job, upload);
            }
        }
        m_doneBytes += job.size;
        m_ui.repaintStatus();
        m_ui.showForm();
        m_ui.setProgressPos(i + 1);

        if (upload.status == UploadResult::Status::Stopped) {
            result.stopped = true;
            result.notTried = count - i - 1;
            return;
        }
    }
}

// One job's upload, with its folders made first and the record kept when there is a site.
UploadResult PublishRun::send(CFtpConnection& connection, const PublishJob& job, Control& control) {
    // An entry ending in a separator names no file: it fails without asking the server to
    // store a directory path.
    if (!job.namesFile) {
        return UploadResult::failure(InternetError::InvalidRemotePath,
                                     "The entry names a folder, not a file.");
    }
    if (!m_site) {
        return connection.PutFile(job.localPath, job.remotePath, &control);
    }
    if (auto failed = m_site->makeFolders(connection, job, &control)) {
        return *failed;
    }
    m_site->sending(job);
    UploadResult upload = connection.PutFile(job.localPath, job.remotePath, &control);
    // A folder the record knew of may have been removed on the server since.
    if (upload.status == UploadResult::Status::Failed &&
        upload.code != InternetError::LocalFileUnreadable &&
        m_site->remakeRecordedFolders(connection, job, &control)) {
        upload = connection.PutFile(job.localPath, job.remotePath, &control);
    }
    m_site->sent(job, upload);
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
