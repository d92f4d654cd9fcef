// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishRun.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/CException.h"
#include "platform/FtpServerName.h"
#include "platform/PrintableText.h"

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

const char* reasonText(PublishJob::SendReason reason) {
    switch (reason) {
        case PublishJob::SendReason::New:
            return "new";
        case PublishJob::SendReason::Changed:
            return "changed";
        case PublishJob::SendReason::MissingOnServer:
            return "missing on the server";
        case PublishJob::SendReason::OtherOnServer:
            return "another file on the server";
        case PublishJob::SendReason::Always:
            break;
    }
    return "every file is sent";
}

std::string summaryOf(const PublishResult& result) {
    if (result.dryRun) {
        return std::to_string(result.toSend) + " to send, " + std::to_string(result.unchanged) +
               " unchanged, " + std::to_string(result.toRemove) + " to remove";
    }
    std::string line = std::to_string(result.transferred) + " sent, " +
                       std::to_string(result.unchanged) + " unchanged, " +
                       std::to_string(result.failed) + " failed";
    if (result.removed > 0) {
        line += ", " + std::to_string(result.removed) + " removed";
    }
    if (result.stopped) {
        line += ", " + std::to_string(result.notTried) + " not tried";
    }
    return line;
}

// The run's hold on the connect step and on what the first connection does outside the
// uploads: the run's stop request ends it.
class PublishRun::Control : public TransferControl {
public:
    explicit Control(PublishRun& run) : m_run(run) {}
    bool stopRequested() const override { return m_run.stopRequested(); }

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
    m_log.keepText(!s.logFilePath.empty());
    if (!m_options.keepTranscript) {
        m_transcript.keepOnlySinks();
    }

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

    if (!m_site) {
        // No settings of a destination: a plain run, as the options ask, unrecorded.
        SiteOverrides overrides;
        overrides.connections = m_options.connections;
        overrides.temporaryNames = m_options.temporaryNames;
        m_site = std::make_unique<PublishSite>(overrides);
    }
    if (!m_site->open(destinationOf(s), m_ui)) {
        result.outcome = PublishResult::Outcome::SiteUnusable;
        return result;
    }
    m_connector.useDestinationKeys(m_site->settings().identityFile.empty()
                                       ? std::vector<std::string>()
                                       : std::vector<std::string>{m_site->settings().identityFile});
    m_plan = m_site->plan(s.publishList);
    if (m_observer != nullptr) {
        for (const std::string& notice : planNotices(m_plan)) {
            m_observer->notice(notice);
        }
    }
    if (m_plan.jobs.size() != static_cast<std::size_t>(s.publishList.count())) {
        // Entries left out, or folder entries that stand for their files.
        m_ui.setProgressRange(static_cast<int>(m_plan.jobs.size()));
    }
    m_progress.files = static_cast<int>(m_plan.jobs.size());
    tellDuplicates();

    m_transcript.replace("Attempting Connection....Please Wait\r\n");
    m_ui.showForm();
    m_ui.repaintStatus();

    // A refused login or an unreachable server raises here and ends the command; so does a
    // stop, which is told like one during the uploads.
    UploadPool pool(connector(), UploadPool::Account{s.serverName, s.userName, s.password},
                    connections(), m_stop);
    Control control(*this);
    CFtpConnection* connection = nullptr;
    try {
        connection = &pool.connectFirst(control);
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

    // Decide before touching: what a killed run left is cleared, and the files the record
    // calls unchanged are checked against the server's listings; then the uploads.
    if (!m_options.dryRun) {
        m_site->removeLeftTemporaries(m_plan, *connection, control);
    }
    if (m_options.dryRun) {
        checkServer(pool);  // otherwise read beside the uploads
    }
    std::vector<std::string> removed = m_site->settings().deleteRemoved
                                           ? m_site->removedFiles(m_plan)
                                           : std::vector<std::string>();
    if (!removed.empty() && m_options.askBeforeRemoving && !m_options.dryRun) {
        const std::string question =
            std::to_string(removed.size()) +
            (removed.size() == 1
                 ? " file that was removed from the site folder will be deleted"
                 : " files that were removed from the site folder will be deleted") +
            " from the server.\n\nDo you wish to delete " + (removed.size() == 1 ? "it" : "them") +
            "?";
        if (m_ui.messageBox(question, MessageBoxType::YesNo | MessageBoxType::IconQuestion) !=
            MessageBoxResult::Yes) {
            removed.clear();  // published all the same, nothing removed
        }
    }
    if (m_options.dryRun) {
        preview(removed, result);
        pool.close();
        m_transcript.append("Connection Closed\r\n");
        m_ui.repaintStatus();
        m_ui.showForm();
        return result;
    }
    m_progress.runSize = m_plan.totalBytes;
    uploadAll(pool, result);
    // Removing is for a run whose every upload went well: a failed or stopped one may have
    // missed files that are still meant to be there.
    if (!removed.empty() && !result.stopped && result.failed == 0 && !m_stop.load()) {
        removeAll(pool, *connection, removed, result);
    }

    pool.close();
    m_transcript.append("Connection Closed\r\n");
    if (result.stopped) {
        noteStopped(result, result.notTried);
    }
    m_ui.repaintStatus();
    m_ui.showForm();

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
// login of the run asks for them.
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
    return std::clamp(std::max(m_options.connections, m_site->settings().connections),
                      kMinConnections, kMaxConnections);
}

// Entries that go to one remote path all go, one after the other in list order, so the
// last one stays there; the user hears of it once, before the run.
void PublishRun::tellDuplicates() {
    if (m_observer == nullptr) {
        return;
    }
    const std::vector<std::size_t> earlier =
        earlierOfSamePath(m_plan.jobs, [](const PublishJob& job) { return job.namesFile; });
    const std::vector<bool> twice = sharedPaths(earlier);
    std::vector<std::string> shared;
    for (std::size_t i = 0; i < m_plan.jobs.size(); ++i) {
        if (twice[i] && earlier[i] == kNoEarlierJob) {
            shared.push_back(printableText(m_plan.jobs[i].remotePath));
        }
    }
    if (shared.empty()) {
        return;
    }
    std::string text =
        shared.size() == 1 ? "Several entries go to " : "Several entries each go to ";
    for (std::size_t i = 0; i < shared.size() && i < 5; ++i) {
        text += (i == 0 ? "" : ", ") + shared[i];
    }
    if (shared.size() > 5) {
        text += " and " + std::to_string(shared.size() - 5) + " more";
    }
    text += ": the last entry in the list is the one that stays there.";
    m_observer->notice(text);
}

// What went wrong with the record is told once, when the run is over.
void PublishRun::tellRecordProblem() {
    m_site->finish();
    if (m_site->problem()) {
        m_ui.messageBox(*m_site->problem(), MessageBoxType::Ok);
    }
}

// Changed files only: each remote folder that holds files found unchanged is listed once,
// the listings spread over the connections, and what the server lacks is sent after all.
void PublishRun::checkServer(UploadPool& pool) {
    const std::vector<PublishSite::FolderToList> folders = m_site->foldersToList(m_plan);
    if (folders.empty() || m_stop.load()) {
        return;
    }
    std::vector<std::vector<RemoteEntry>> listings(folders.size());
    UploadPool::Batch batch;
    batch.settled.assign(folders.size(), std::nullopt);
    batch.task = [&](std::size_t i, CFtpConnection& on, TransferControl& control) {
        return on.ListDirectory(folders[i].folder, listings[i], &control);
    };
    batch.deliver = [&](std::size_t i, const UploadResult& listed) {
        m_site->listed(m_plan, folders[i], listed, listings[i]);
    };
    batch.tick = [&] { follow(nullptr, false); };
    pool.run(batch);
}

// The uploads, with the listings of changed files only in the same batch ahead of them:
// job k < L lists folders[k], job L + i is the plan's job i. A file found unchanged waits
// for its folder's listing alone, so the uploads already decided on go while the server's
// folders are read, and no file is touched before what is done with it is decided.
void PublishRun::uploadAll(UploadPool& pool, PublishResult& result) {
    const std::size_t count = m_plan.jobs.size();
    const std::vector<PublishSite::FolderToList> folders = m_site->foldersToList(m_plan);
    const std::size_t lists = folders.size();
    m_batchOffset = lists;
    m_site->startSending(m_plan);
    bool cutOff = false;  // a job delivered was ended by a stop

    // Written by a folder's listing for the jobs in it, read by those jobs once it is done
    // (the pool orders the two); and on the run's thread when the job is delivered.
    std::vector<std::optional<PublishJob::SendReason>> sendAfterAll(count);
    std::vector<bool> waitsForListing(count, false);

    // Jobs with one remote path never run at once, and in list order.
    std::vector<std::size_t> earlierOfPath =
        earlierOfSamePath(m_plan.jobs, [](const PublishJob& job) {
            return job.action != PublishJob::Action::Unchanged && job.namesFile;
        });
    UploadPool::Batch batch;
    batch.settled.resize(lists + count);
    batch.after.resize(lists + count);
    for (std::size_t k = 0; k < lists; ++k) {
        for (const std::size_t i : folders[k].unchanged) {
            waitsForListing[i] = true;
            batch.after[lists + i] = k;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const PublishJob& job = m_plan.jobs[i];
        // An entry ending in a separator names no file: it fails without asking the server
        // to store a directory path. A file the server has as it is needs no connection.
        if (job.action == PublishJob::Action::Unchanged) {
            if (!waitsForListing[i]) {
                batch.settled.settle(lists + i, UploadResult::success());
            }
        } else if (!job.namesFile) {
            batch.settled.settle(lists + i,
                                 UploadResult::failure(InternetError::InvalidRemotePath,
                                                       "The entry names a folder, not a file."));
        } else if (earlierOfPath[i] != kNoEarlierJob) {
            batch.after[lists + i] = lists + earlierOfPath[i];
        }
    }
    earlierOfPath = {};
    // On any of the pool's threads: only the job's own values are read here.
    batch.task = [&](std::size_t k, CFtpConnection& on, TransferControl& control) {
        if (k < lists) {
            // A listing is needed only until its files are decided.
            std::vector<RemoteEntry> listing;
            const UploadResult listed = on.ListDirectory(folders[k].folder, listing, &control);
            for (const auto& [i, reason] : m_site->recheck(m_plan, folders[k].unchanged,
                                                           folders[k].folder, listed, listing)) {
                sendAfterAll[i] = reason;
            }
            return listed;
        }
        const std::size_t i = k - lists;
        if (waitsForListing[i]) {
            if (!sendAfterAll[i]) {
                return UploadResult::success();  // on the server as recorded
            }
            m_site->forgetBeforeSending(m_plan.jobs[i].remotePath);
        }
        return m_site->upload(on, i, m_plan.jobs[i], control);
    };
    // A connection that carries several uploads at once: the listings and the files found
    // unchanged go as above, the uploads all in flight together.
    batch.tasks = [&](const std::vector<std::size_t>& ks, CFtpConnection& on,
                      const std::vector<TransferControl*>& controls, TransferControl& all) {
        std::vector<UploadResult> results(ks.size());
        std::vector<std::size_t> indices, at;
        std::vector<const PublishJob*> jobs;
        std::vector<TransferControl*> holds;
        for (std::size_t n = 0; n < ks.size(); ++n) {
            const std::size_t k = ks[n];
            if (k < lists || (waitsForListing[k - lists] && !sendAfterAll[k - lists])) {
                results[n] = batch.task(k, on, *controls[n]);
                continue;
            }
            const std::size_t i = k - lists;
            if (waitsForListing[i]) {
                m_site->forgetBeforeSending(m_plan.jobs[i].remotePath);
            }
            indices.push_back(i);
            jobs.push_back(&m_plan.jobs[i]);
            holds.push_back(controls[n]);
            at.push_back(n);
        }
        std::vector<UploadResult> sent = m_site->uploadMany(on, indices, jobs, holds, all);
        for (std::size_t m = 0; m < at.size() && m < sent.size(); ++m) {
            results[at[m]] = std::move(sent[m]);
        }
        return results;
    };
    std::size_t deliveredJobs = 0;
    batch.deliver = [&](std::size_t k, const UploadResult& upload) {
        if (k < lists) {
            // What the listing sends after all now counts in the run's bytes.
            for (const std::size_t i : folders[k].unchanged) {
                if (sendAfterAll[i]) {
                    m_progress.runSize += m_plan.jobs[i].size;
                }
            }
            return;
        }
        const std::size_t i = k - lists;
        if (sendAfterAll[i]) {
            m_site->sendAfterAll(m_plan, i, *sendAfterAll[i]);
        }
        const PublishJob& job = m_plan.jobs[i];
        const std::string path = printableText(job.remotePath);
        if (job.action == PublishJob::Action::Unchanged) {
            ++result.unchanged;
            m_transcript.append("File: " + path + " unchanged.\r\n");
            m_site->unchanged(job);
        } else if (upload.stored()) {
            ++result.transferred;
            m_transcript.append("File: " + path + " successfully transfered.\r\n");
        } else {
            ++result.failed;
            m_transcript.append("Unable to transfer file: " + path + "\r\n");
            if (m_observer != nullptr) {
                m_observer->uploadFailed(job, upload);
            }
        }
        if (!upload.note.empty()) {
            m_transcript.append(upload.note + "\r\n");
        }
        if (job.action == PublishJob::Action::Send && job.namesFile) {
            m_site->delivered(i, job, upload);
        }
        cutOff = cutOff || upload.status == UploadResult::Status::Stopped;
        m_doneBytes += job.action == PublishJob::Action::Send ? job.size : 0;
        ++m_delivered;
        ++deliveredJobs;
        m_ui.repaintStatus();
        m_ui.showForm();
        m_ui.setProgressPos(static_cast<int>(m_delivered));
        follow(&pool, false);
    };
    batch.tick = [&] { follow(&pool, false); };

    follow(&pool, true);
    const UploadPool::Outcome outcome = pool.run(batch);
    if (outcome.stopped || cutOff || (m_stop.load() && deliveredJobs < count)) {
        result.stopped = true;
        result.notTried = static_cast<int>(count - deliveredJobs);
    }
}

// A dry run's answer, to the observer and in the result's counts.
void PublishRun::preview(const std::vector<std::string>& removed, PublishResult& result) {
    std::vector<PreviewEntry> entries;
    int toSend = 0;
    for (const PublishJob& job : m_plan.jobs) {
        if (!job.namesFile) {
            continue;
        }
        const bool send = job.action == PublishJob::Action::Send;
        entries.push_back({send ? PreviewEntry::Action::Send : PreviewEntry::Action::Unchanged,
                           job.remotePath, job.sendReason});
        toSend += send ? 1 : 0;
        result.unchanged += send ? 0 : 1;
    }
    for (const std::string& remote : removed) {
        entries.push_back({PreviewEntry::Action::Remove, remote, PublishJob::SendReason::Always});
    }
    result.dryRun = true;
    result.toSend = toSend;
    result.toRemove = static_cast<int>(removed.size());
    if (m_observer != nullptr) {
        m_observer->previewed(entries);
    }
}

// The files published before that are no longer among the entries, spread over the
// connections, and then the folders that held only them, deepest first.
void PublishRun::removeAll(UploadPool& pool, CFtpConnection& first,
                           const std::vector<std::string>& removed, PublishResult& result) {
    m_batchOffset = std::numeric_limits<std::size_t>::max() / 2;  // no file under way now
    UploadPool::Batch batch;
    batch.settled.assign(removed.size(), std::nullopt);
    batch.task = [&](std::size_t i, CFtpConnection& on, TransferControl& control) {
        return on.DeleteFile(removed[i], &control);
    };
    batch.deliver = [&](std::size_t i, const UploadResult& done) {
        const std::string path = printableText(removed[i]);
        if (done.stored()) {
            ++result.removed;
            m_transcript.append("File: " + path + " removed.\r\n");
            m_site->fileRemoved(removed[i]);
        } else {
            ++result.failed;
            m_transcript.append("Unable to remove file: " + path + "\r\n");
            if (m_observer != nullptr) {
                PublishJob job;
                job.remotePath = removed[i];
                m_observer->uploadFailed(job, done);
            }
        }
        m_ui.repaintStatus();
        m_ui.showForm();
    };
    batch.tick = [&] { follow(&pool, false); };
    const UploadPool::Outcome outcome = pool.run(batch);
    if (outcome.stopped) {
        return;
    }
    // The connections are idle between batches: the run's own makes the folders' requests,
    // one after the other, since each waits for the ones below it. A folder that is not
    // empty after all (somebody else's file) stays, and so does its record.
    Control control(*this);
    for (const std::string& folder : m_site->emptiedFolders(m_plan, removed)) {
        if (m_stop.load()) {
            break;
        }
        if (first.RemoveDirectory(folder, &control).stored()) {
            m_site->folderRemoved(folder);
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

// Progress: the run's bytes, and every file under way. On the run's thread only.
void PublishRun::follow(UploadPool* pool, bool force) {
    if (m_observer == nullptr) {
        return;
    }
    if (!force && SteadyClock::now() - m_lastReport < kReportEvery) {
        return;
    }
    m_progress.done = static_cast<int>(m_delivered);
    m_progress.underWay.clear();
    std::uint64_t inFlight = 0;
    if (pool != nullptr) {
        for (const UploadPool::UnderWay& going : pool->underWay()) {
            // Jobs before the offset are listings, not files.
            if (going.job < m_batchOffset || going.job - m_batchOffset >= m_plan.jobs.size()) {
                continue;
            }
            const std::size_t index = going.job - m_batchOffset;
            const PublishJob& job = m_plan.jobs[index];
            m_progress.underWay.push_back(
                {static_cast<int>(index) + 1, job.remotePath, going.bytes, job.size});
            inFlight += going.bytes;
        }
    }
    std::sort(m_progress.underWay.begin(), m_progress.underWay.end(),
              [](const FileUnderWay& a, const FileUnderWay& b) { return a.file < b.file; });
    if (!m_progress.underWay.empty()) {
        const FileUnderWay& first = m_progress.underWay.front();
        m_progress.file = first.file;
        m_progress.remotePath = first.remotePath;
        m_progress.fileBytes = first.bytes;
        m_progress.fileSize = first.size;
    } else if (m_delivered < m_plan.jobs.size()) {
        const PublishJob& job = m_plan.jobs[m_delivered];
        m_progress.file = static_cast<int>(m_delivered) + 1;
        m_progress.remotePath = job.remotePath;
        m_progress.fileBytes = 0;
        m_progress.fileSize = job.size;
    }
    m_progress.runBytes =
        std::min(m_doneBytes + inFlight, std::max(m_progress.runSize, m_doneBytes));
    report(force);
}

// Tells the observer how far the run is, at most once per kReportEvery unless `force`.
void PublishRun::report(bool force) {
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
    if (seconds >= 0.5 && m_progress.runBytes >= bytesThen) {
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
