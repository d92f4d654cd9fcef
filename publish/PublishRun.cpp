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

    m_plan = planPublish(s.publishList, s.publishDirectory);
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
        connection = m_connector.connect(s.serverName, s.userName, s.password, &control);
    } catch (const CInternetException& e) {
        if (e.code() != InternetError::OperationCancelled || !stopRequested()) {
            throw;
        }
        result.outcome = PublishResult::Outcome::NoConnection;
        noteStopped(result, m_progress.files);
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

    m_log.write(s, m_ui, m_now);
    return result;
}

void PublishRun::uploadAll(CFtpConnection& connection, PublishResult& result) {
    Control control(*this);
    const int count = static_cast<int>(m_plan.jobs.size());
    for (int i = 0; i < count; ++i) {
        if (stopRequested()) {
            result.stopped = true;
            result.notTried = count - i;
            return;
        }
        const PublishJob& job = m_plan.jobs[static_cast<std::size_t>(i)];
        m_progress.file = i + 1;
        m_progress.remotePath = job.remotePath;
        m_progress.fileSize = job.size;
        m_progress.fileBytes = 0;
        report(i == 0);

        // An entry ending in a separator names no file: it fails without asking the
        // server to store a directory path.
        const UploadResult upload =
            job.namesFile ? connection.PutFile(job.localPath, job.remotePath, &control)
                          : UploadResult::failure(InternetError::InvalidRemotePath,
                                                  "The entry names a folder, not a file.");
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
        if (!upload.note.empty()) {
            m_transcript.append(upload.note + "\r\n");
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
