// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishRun.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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

// A run of some files of the list alone: the other jobs go, and the plan's bytes are the
// ones left.
void keepOnly(PublishPlan& plan, const std::vector<std::string>& remotePaths) {
    const std::unordered_set<std::string_view> wanted(remotePaths.begin(), remotePaths.end());
    std::erase_if(plan.jobs,
                  [&](const PublishJob& job) { return !wanted.contains(job.remotePath); });
    plan.excludedEntries.clear();
    plan.totalBytes = 0;
    for (const PublishJob& job : plan.jobs) {
        plan.totalBytes += job.action == PublishJob::Action::Send ? job.size : 0;
    }
}

// The folders `paths` of jobs `jobs` listed side by side on one connection, each listing
// into its job's place of `listings`.
std::vector<UploadResult> listSideBySide(CFtpConnection& on, const std::vector<std::size_t>& jobs,
                                         const std::vector<std::string>& paths,
                                         std::vector<std::vector<RemoteEntry>>& listings,
                                         TransferControl& control) {
    std::vector<std::vector<RemoteEntry>> listed;
    std::vector<UploadResult> results = on.ListDirectories(paths, listed, &control);
    for (std::size_t n = 0; n < jobs.size() && n < listed.size(); ++n) {
        listings[jobs[n]] = std::move(listed[n]);
    }
    return results;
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
    // Secrets left out are named once more here: a notice before the uploads scrolls away.
    const std::string leftOut =
        result.leftOut > 0 ? ", " + std::to_string(result.leftOut) + " left out" : "";
    if (result.dryRun) {
        return std::to_string(result.toSend) + " to send, " + std::to_string(result.unchanged) +
               " unchanged, " + std::to_string(result.toRemove) + " to remove" +
               (result.toFail > 0 ? ", " + std::to_string(result.toFail) + " would fail" : "") +
               leftOut;
    }
    std::string line = std::to_string(result.transferred) + " sent, " +
                       std::to_string(result.unchanged) + " unchanged, " +
                       std::to_string(result.failed) + " failed";
    if (result.removed > 0) {
        line += ", " + std::to_string(result.removed) + " removed";
    }
    if (result.leftInPlace > 0) {
        line += ", " + std::to_string(result.leftInPlace) + " left in place";
    }
    if (result.removalsHeld) {
        line += ", removals held back";
    }
    if (result.stopped) {
        line += ", " + std::to_string(result.notTried) + " not tried";
    }
    return line + leftOut;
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
    m_stateFolder = folders.state;
    m_site = std::make_unique<PublishSite>(std::move(folders), std::move(overrides));
}

PublishResult PublishRun::run() {
    // The destination is this run's until it returns, not for as long as the object lives.
    struct LetGo {
        std::unique_ptr<RunLock>& lock;
        ~LetGo() { lock.reset(); }
    } letGo{m_runLock};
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
    if (m_options.dryRun) {
        m_site->readOnly();
    }
    if (!takeDestination(result)) {
        return result;
    }
    if (!m_site->loadSettings(destinationOf(s), m_ui)) {
        result.outcome = PublishResult::Outcome::SiteUnusable;
        return result;
    }
    m_connector.useDestinationKeys(m_site->settings().identityFile.empty()
                                       ? std::vector<std::string>()
                                       : std::vector<std::string>{m_site->settings().identityFile});
    tellFtpEngine(s.serverName);
    // A login that asks nothing goes on beside the record's reading and the plan; nothing is
    // noted in the record for it until it has succeeded. One that may ask a question waits
    // for its place below, so that the question comes after what the plan tells.
    Control control(*this);
    UploadPool pool(connector(), UploadPool::Account{s.serverName, s.userName, s.password},
                    connections(), m_stop);
    if (!connector().mayAsk(s.serverName)) {
        pool.startFirst(control);
    }
    m_site->openRecord();
    m_plan = m_site->plan(s.publishList);
    if (!m_options.onlyRemotePaths.empty()) {
        keepOnly(m_plan, m_options.onlyRemotePaths);
    }
    result.leftOut = static_cast<int>(m_plan.leftOut.size());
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
    if (m_observer != nullptr) {
        m_observer->planned(m_plan);
    }

    m_transcript.replace("Attempting Connection....Please Wait\r\n");
    m_ui.showForm();
    m_ui.repaintStatus();

    // A refused login or an unreachable server raises here and ends the command; so does a
    // stop, which is told like one during the uploads.
    CFtpConnection* connection = nullptr;
    try {
        connection = &pool.connectFirst(control);
    } catch (const CInternetException& e) {
        if (e.code() != InternetError::OperationCancelled || !stopRequested()) {
            throw;
        }
        result.outcome = PublishResult::Outcome::NoConnection;
        noteStopped(result, m_progress.files);
        tellRecordProblem(endRecord());
        result.logWritten = m_log.write(s, m_ui, m_now, &result.logRefusal);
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
    // Files of ours no longer published: each checked against its folder's listing before
    // anything is decided, and held back altogether where they would empty the site.
    std::vector<Removing> removing =
        m_site->settings().deleteRemoved && m_options.onlyRemotePaths.empty()
            ? checkRemovals(pool, m_site->removals(m_plan))
            : std::vector<Removing>();
    const std::size_t published = m_site->publishedCount(m_plan);
    const std::optional<std::string> limit = removalLimit(removing, published);
    std::optional<std::string> held;
    if (m_options.askBeforeRemoving && !m_options.dryRun) {
        if (!askToRemove(removing, limit.has_value(), published)) {
            removing.clear();  // published all the same, nothing removed
        }
    } else if (limit) {
        held = *limit;
    }
    if (m_options.dryRun) {
        preview(removing, held, publishDirectoryMissing(*connection), result);
        pool.close();
        m_transcript.append("Connection Closed\r\n");
        m_ui.repaintStatus();
        m_ui.showForm();
        return result;
    }
    if (held) {
        result.removalsHeld = true;
        removing.clear();
        m_transcript.append(*held + "\r\n");
        if (m_observer != nullptr) {
            m_observer->notice(*held);
        }
    }
    m_progress.runSize = m_plan.totalBytes;
    uploadAll(pool, result);
    // Removing is for a run whose every upload went well: a failed or stopped one may have
    // missed files that are still meant to be there.
    if (!removing.empty() && !result.stopped && result.failed == 0 && !m_stop.load()) {
        removeAll(pool, *connection, removing, result);
    } else if (!result.stopped && !m_stop.load() &&
               std::any_of(removing.begin(), removing.end(), [](const Removing& r) {
                   return r.state == Removing::State::AsLeft || r.state == Removing::State::Gone;
               })) {
        const std::string text = "Nothing was removed: " + std::to_string(result.failed) +
                                 (result.failed == 1 ? " file" : " files") + " could not be sent.";
        result.removalsHeld = true;
        m_transcript.append(text + "\r\n");
        if (m_observer != nullptr) {
            m_observer->notice(text);
        }
    }

    // The connections say goodbye on their own threads while the record takes the last of
    // the run and is closed.
    pool.letGo();
    const std::optional<std::string> recordProblem = endRecord();
    pool.close();
    m_transcript.append("Connection Closed\r\n");
    if (result.stopped) {
        noteStopped(result, result.notTried);
    }
    m_ui.repaintStatus();
    m_ui.showForm();

    tellRecordProblem(recordProblem);
    try {
        result.logWritten = m_log.write(s, m_ui, m_now, &result.logRefusal);
    } catch (const CFileException&) {
        result.logWritten = false;
        result.logError = std::current_exception();
    }
    return result;
}

// A run that records what it sends holds its destination alone, from before it reads the
// record until it ends: a second run beside it would take the first's partial uploads for
// leftovers and resume or remove them under its feet. A dry run changes nothing and takes
// no lock. The lock file cannot say when it is let go, so the wait looks again every
// few dozen milliseconds; a stop ends it at once.
bool PublishRun::takeDestination(PublishResult& result) {
    if (m_stateFolder.empty() || m_options.dryRun) {
        return true;
    }
    const Destination destination = destinationOf(m_session);
    const auto giveUp = SteadyClock::now() + m_options.waitForOtherRun;
    bool told = false;
    for (;;) {
        RunLock::Attempt attempt = RunLock::tryTake(m_stateFolder, destination);
        if (attempt.status == RunLock::Status::Taken) {
            m_runLock = std::move(attempt.lock);
            return true;
        }
        if (attempt.status == RunLock::Status::Failed) {
            // The lock lives beside the record: where it cannot be made, the record cannot
            // be opened either, and the run goes on unrecorded, with no partial upload to
            // take over, as it does whenever the record is out of reach.
            return true;
        }
        const std::string other =
            attempt.holder > 0 ? "Another run (process " + std::to_string(attempt.holder) + ")"
                               : std::string("Another run");
        if (!told && m_observer != nullptr && attempt.holder > 0) {
            m_observer->notice(other +
                               " is publishing to this destination: waiting for it to "
                               "end.");
            told = true;
        }
        if (SteadyClock::now() >= giveUp || stopRequested()) {
            m_ui.messageBox(other + " is publishing to " + printableText(destination.server) +
                                ", directory \"" + printableText(destination.directory) +
                                "\". Nothing was published: try again once it has ended.",
                            MessageBoxType::Ok);
            result.outcome = PublishResult::Outcome::Busy;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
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

// The pipelined engine speaks FTP, plain or over TLS, in passive mode only; a destination
// in active mode that asks for it goes over libcurl, and the user hears so once.
void PublishRun::tellFtpEngine(const std::string& server) {
    const SiteSettings& settings = m_site->settings();
    const auto name = parseFtpServerName(server);
    const bool fits = name && name->security != FtpSecurity::Sftp && !settings.activeData;
    m_connector.useFtpEngine(settings.pipelinedFtp && fits ? FtpEngine::Pipelined
                                                           : FtpEngine::Libcurl);
    if (settings.pipelinedFtp && !fits && name && name->security != FtpSecurity::Sftp &&
        m_observer != nullptr) {
        m_observer->notice(
            "The pipelined FTP engine takes passive mode only: this destination is published "
            "over libcurl.");
    }
}

// Everything handed to the record is written, and the record closed; what went wrong with
// it, if anything, is told once, when the run is over.
std::optional<std::string> PublishRun::endRecord() {
    m_site->finish();
    std::optional<std::string> problem = m_site->problem();
    m_site.reset();
    return problem;
}

void PublishRun::tellRecordProblem(const std::optional<std::string>& problem) {
    if (problem) {
        m_ui.messageBox(*problem, MessageBoxType::Ok);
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
    batch.tasks = [&](const std::vector<std::size_t>& is, CFtpConnection& on,
                      const std::vector<TransferControl*>&, TransferControl& all,
                      const UploadPool::Ended&) {
        std::vector<std::string> paths;
        for (const std::size_t i : is) {
            paths.push_back(folders[i].folder);
        }
        return listSideBySide(on, is, paths, listings, all);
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
    // On any of the pool's threads: only the job's own values are read here. A listing is
    // needed only until its files are decided.
    const auto decide = [&](std::size_t k, const UploadResult& listed,
                            const std::vector<RemoteEntry>& listing) {
        for (const auto& [i, reason] :
             m_site->recheck(m_plan, folders[k].unchanged, folders[k].folder, listed, listing)) {
            sendAfterAll[i] = reason;
            m_site->forgetBeforeSending(i, m_plan.jobs[i]);
        }
    };
    batch.task = [&](std::size_t k, CFtpConnection& on, TransferControl& control) {
        if (k < lists) {
            std::vector<RemoteEntry> listing;
            const UploadResult listed = on.ListDirectory(folders[k].folder, listing, &control);
            decide(k, listed, listing);
            return listed;
        }
        const std::size_t i = k - lists;
        if (waitsForListing[i] && !sendAfterAll[i]) {
            return UploadResult::success();  // on the server as recorded
        }
        return m_site->upload(on, i, m_plan.jobs[i], control);
    };
    // A file its folder's listing found on the server as recorded needs no connection.
    batch.needless = [&](std::size_t k) {
        return k >= lists && waitsForListing[k - lists] && !sendAfterAll[k - lists];
    };
    // A connection that carries several uploads at once: the listings side by side, the
    // files found unchanged as above, the uploads all in flight together.
    batch.tasks = [&](const std::vector<std::size_t>& ks, CFtpConnection& on,
                      const std::vector<TransferControl*>& controls, TransferControl& all,
                      const UploadPool::Ended& ended) {
        std::vector<UploadResult> results(ks.size());
        std::vector<std::size_t> indices, at, listedAt;
        std::vector<const PublishJob*> jobs;
        std::vector<TransferControl*> holds;
        std::vector<std::string> toList;
        for (std::size_t n = 0; n < ks.size(); ++n) {
            if (ks[n] < lists) {
                toList.push_back(folders[ks[n]].folder);
                listedAt.push_back(n);
            }
        }
        if (!toList.empty()) {
            std::vector<std::vector<RemoteEntry>> listings;
            std::vector<UploadResult> listed = on.ListDirectories(toList, listings, &all);
            for (std::size_t m = 0; m < listedAt.size(); ++m) {
                const std::size_t n = listedAt[m];
                decide(ks[n], listed[m], listings[m]);
                listings[m] = {};
                results[n] = std::move(listed[m]);
            }
        }
        for (std::size_t n = 0; n < ks.size(); ++n) {
            const std::size_t k = ks[n];
            if (k < lists) {
                continue;
            }
            if (waitsForListing[k - lists] && !sendAfterAll[k - lists]) {
                results[n] = batch.task(k, on, *controls[n]);
                ended(n, results[n]);
                continue;
            }
            const std::size_t i = k - lists;
            indices.push_back(i);
            jobs.push_back(&m_plan.jobs[i]);
            holds.push_back(controls[n]);
            at.push_back(n);
        }
        std::vector<UploadResult> sent =
            m_site->uploadMany(on, indices, jobs, holds, all,
                               [&](std::size_t m, UploadResult upload) { ended(at[m], upload); });
        for (std::size_t m = 0; m < at.size() && m < sent.size(); ++m) {
            results[at[m]] = std::move(sent[m]);
        }
        return results;
    };
    std::size_t deliveredJobs = 0;
    std::function<void()> noteAhead;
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
            result.bytesSent += job.size;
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
        if (m_observer != nullptr) {
            m_observer->delivered(i, job, upload);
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
        noteAhead();
        follow(&pool, false);
    };
    // The temporary names of the uploads to come go into the record ahead of them.
    noteAhead = [&] {
        if (!m_site->notesAhead()) {
            return;
        }
        std::size_t reached = deliveredJobs;
        for (const UploadPool::UnderWay& going : pool.underWay()) {
            if (going.job >= lists) {
                reached = std::max(reached, going.job - lists);
            }
        }
        m_site->noteAhead(m_plan, reached);
    };
    batch.tick = [&] {
        noteAhead();
        follow(&pool, false);
    };

    follow(&pool, true);
    const UploadPool::Outcome outcome = pool.run(batch);
    if (outcome.stopped || cutOff || (m_stop.load() && deliveredJobs < count)) {
        result.stopped = true;
        result.notTried = static_cast<int>(count - deliveredJobs);
    }
}

namespace {

std::string folderOf(const std::string& remote) {
    const auto slash = remote.rfind('/');
    return slash == std::string::npos ? std::string() : remote.substr(0, slash);
}

const char* whyText(PublishSite::Removal::Why why) {
    switch (why) {
        case PublishSite::Removal::Why::DeletedLocally:
            return "deleted from the site folder";
        case PublishSite::Removal::Why::Excluded:
            return "now excluded";
        case PublishSite::Removal::Why::Secret:
            return "now left out as a secret";
        case PublishSite::Removal::Why::NotListed:
            break;
    }
    return "no longer in the publish list";
}

std::string filesText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

constexpr char kChangedOnServer[] = "changed on the server since it was published: left in place";

}  // namespace

// Each folder that holds files to remove is listed once, the listings spread over the
// connections: a file is removed only where the server still has it as we left it.
std::vector<PublishRun::Removing> PublishRun::checkRemovals(UploadPool& pool,
                                                            std::vector<PublishSite::Removal> all) {
    std::vector<Removing> removing;
    if (all.empty()) {
        return removing;
    }
    std::vector<std::string> folders;
    std::unordered_map<std::string, std::size_t> at;
    std::vector<std::size_t> folderOfFile;
    for (PublishSite::Removal& removal : all) {
        const auto [found, added] = at.try_emplace(folderOf(removal.remote), folders.size());
        if (added) {
            folders.push_back(found->first);
        }
        folderOfFile.push_back(found->second);
        removing.push_back({std::move(removal), Removing::State::Unchecked, {}});
    }
    std::vector<std::vector<RemoteEntry>> listings(folders.size());
    std::vector<UploadResult> results(folders.size(), UploadResult::stopped());
    // A folder the server refuses to list is gone only where its parent no longer shows
    // it: one we may no longer read (SFTP's permission denied) still holds its files. A
    // listing without the first of a folder's files to remove is believed only where that
    // file is not there either: vsftpd lists a folder it may not read as the folder alone.
    // Such a folder's files stay unchecked, for the reason set here.
    std::vector<std::string> firstRemoval(folders.size());
    for (std::size_t n = 0; n < removing.size(); ++n) {
        if (firstRemoval[folderOfFile[n]].empty()) {
            firstRemoval[folderOfFile[n]] = removing[n].removal.remote;
        }
    }
    std::vector<std::optional<UploadResult>> unlisted(folders.size());
    const auto confirmGone = [&](std::size_t i, const UploadResult& listed, CFtpConnection& on,
                                 TransferControl& control) {
        if (listed.stored()) {
            const std::string& first = firstRemoval[i];
            const std::string_view name = std::string_view(first).substr(first.rfind('/') + 1);
            const std::string_view self =
                std::string_view(folders[i]).substr(folders[i].rfind('/') + 1);
            const std::vector<RemoteEntry>& entries = listings[i];
            const bool listedThere =
                std::any_of(entries.begin(), entries.end(),
                            [&](const RemoteEntry& e) { return e.name == name; });
            // The folder alone, under its own name, is what vsftpd lists where it may not
            // even look inside.
            const bool itselfAlone =
                entries.size() == 1 && entries[0].isFolder && entries[0].name == self;
            std::uint64_t size = 0;
            if (itselfAlone || (!listedThere && on.FileSize(first, size, &control).stored())) {
                unlisted[i] = UploadResult::failure(
                    FailureKind::Refused, InternetError::ExtendedError,
                    itselfAlone ? "The server lists the folder as itself alone: it may not be read."
                                : "The server's listing of the folder leaves out " +
                                      printableText(first) + ", which is there.");
            }
            return;
        }
        if (listed.kind != FailureKind::Refused) {
            return;
        }
        const std::string& folder = folders[i];
        const auto slash = folder.rfind('/');
        const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
        std::vector<RemoteEntry> entries;
        const UploadResult parent = on.ListDirectory(
            slash == std::string::npos ? std::string(".") : folder.substr(0, slash), entries,
            &control);
        const bool shown = std::any_of(entries.begin(), entries.end(), [&](const RemoteEntry& e) {
            return e.isFolder && e.name == name;
        });
        if (parent.stored() ? shown : parent.kind != FailureKind::Refused) {
            unlisted[i] = listed;
        }
    };
    UploadPool::Batch batch;
    batch.settled.assign(folders.size(), std::nullopt);
    batch.task = [&](std::size_t i, CFtpConnection& on, TransferControl& control) {
        UploadResult listed = on.ListDirectory(folders[i], listings[i], &control);
        confirmGone(i, listed, on, control);
        return listed;
    };
    batch.tasks = [&](const std::vector<std::size_t>& is, CFtpConnection& on,
                      const std::vector<TransferControl*>&, TransferControl& all,
                      const UploadPool::Ended&) {
        std::vector<std::string> paths;
        for (const std::size_t i : is) {
            paths.push_back(folders[i]);
        }
        std::vector<UploadResult> listed = listSideBySide(on, is, paths, listings, all);
        for (std::size_t n = 0; n < is.size() && n < listed.size(); ++n) {
            confirmGone(is[n], listed[n], on, all);
        }
        return listed;
    };
    batch.deliver = [&](std::size_t i, const UploadResult& listed) { results[i] = listed; };
    batch.tick = [&] { follow(nullptr, false); };
    pool.run(batch);
    for (std::size_t n = 0; n < removing.size(); ++n) {
        Removing& r = removing[n];
        const UploadResult& listed = results[folderOfFile[n]];
        if (const auto& why = unlisted[folderOfFile[n]]) {
            r.state = Removing::State::Unchecked;
            r.listing = *why;
        } else if (listed.status == UploadResult::Status::Failed &&
                   listed.kind == FailureKind::Refused) {
            r.state = Removing::State::Gone;  // its folder is not there
        } else if (!listed.stored()) {
            r.state = Removing::State::Unchecked;
            r.listing = listed;
        } else {
            switch (PublishSite::onServer(r.removal, listings[folderOfFile[n]])) {
                case PublishSite::OnServer::AsLeft:
                    r.state = Removing::State::AsLeft;
                    break;
                case PublishSite::OnServer::Gone:
                    r.state = Removing::State::Gone;
                    break;
                case PublishSite::OnServer::Changed:
                    r.state = Removing::State::Changed;
                    break;
            }
        }
    }
    return removing;
}

std::optional<std::string> PublishRun::removalLimit(const std::vector<Removing>& removing,
                                                    std::size_t published) const {
    std::size_t count = 0;
    for (const Removing& r : removing) {
        count += r.state == Removing::State::AsLeft ? 1 : 0;
    }
    if (count == 0) {
        return std::nullopt;
    }
    const std::string where = m_session.publishDirectory.empty()
                                  ? std::string("this destination")
                                  : printableText(m_session.publishDirectory);
    const auto& allowed = m_site->settings().maxDelete;
    std::string why;
    if (allowed) {
        if (count <= *allowed) {
            return std::nullopt;
        }
        why = filesText(count) + " would be removed, more than the " + std::to_string(*allowed) +
              " allowed";
    } else if (count >= published) {
        why = "the run would remove every file published to " + where + " (" +
              std::to_string(count) + ")";
    } else if (published > 20 && count * 2 > published) {
        why = "the run would remove " + std::to_string(count) + " of the " +
              std::to_string(published) + " files published to " + where +
              ", more than half of them";
    } else {
        return std::nullopt;
    }
    return "Nothing was removed: " + why + ". To allow it, give --max-delete " +
           std::to_string(count) + " (or max_delete in the site settings).";
}

// The window's question: how many files, each group with its reason, and their paths in
// the details; No unless the user says otherwise.
bool PublishRun::askToRemove(const std::vector<Removing>& removing, bool overLimit,
                             std::size_t published) {
    std::map<PublishSite::Removal::Why, std::size_t> groups;
    std::size_t count = 0;
    std::size_t changed = 0;
    std::string details;
    for (const Removing& r : removing) {
        if (r.state == Removing::State::Changed) {
            ++changed;
        }
        if (r.state != Removing::State::AsLeft) {
            continue;
        }
        ++count;
        ++groups[r.removal.why];
        details += printableText(r.removal.remote) + " (" + whyText(r.removal.why) + ")\n";
    }
    if (count == 0) {
        return true;  // nothing to ask: what is gone or changed is only forgotten
    }
    std::string text =
        filesText(count) + (count == 1 ? " is" : " are") + " to be deleted from the server:\n";
    for (const auto& [why, n] : groups) {
        text += "    " + std::to_string(n) + " " + whyText(why) + "\n";
    }
    if (overLimit) {
        text += count >= published ? "That is every file published there.\n"
                                   : "That is more than half of the " + std::to_string(published) +
                                         " files published there.\n";
    }
    if (changed > 0) {
        text += filesText(changed) + " changed on the server since " +
                (changed == 1 ? "it was" : "they were") + " published: left in place.\n";
    }
    text += std::string("\nDo you wish to delete ") + (count == 1 ? "it" : "them") + "?";
    return m_ui.messageBoxWithDetails(text, details,
                                      MessageBoxType::YesNo | MessageBoxType::IconQuestion |
                                          MessageBoxType::DefaultButton2) == MessageBoxResult::Yes;
}

// Whether the publish directory is missing on the server (a dry run's question: the run
// would fail every file that goes straight into it).
bool PublishRun::publishDirectoryMissing(CFtpConnection& connection) {
    const std::string& directory = m_session.publishDirectory;
    if (directory.empty() || m_plan.jobs.empty()) {
        return false;
    }
    std::vector<RemoteEntry> entries;
    Control control(*this);
    const UploadResult listed = connection.ListDirectory(directory, entries, &control);
    return listed.status == UploadResult::Status::Failed && listed.kind == FailureKind::Refused &&
           !PublishSite::refusesCommand(listed);
}

// A dry run's answer, to the observer and in the result's counts.
void PublishRun::preview(const std::vector<Removing>& removing,
                         const std::optional<std::string>& held, bool directoryMissing,
                         PublishResult& result) {
    std::vector<PreviewEntry> entries;
    int toSend = 0;
    const std::string missing = "the publish directory " +
                                printableText(m_session.publishDirectory) + " is not on the server";
    if (directoryMissing && m_observer != nullptr) {
        m_observer->notice(
            m_site->settings().keepFolders
                ? "The publish directory " + printableText(m_session.publishDirectory) +
                      " is not on the server: the run makes it."
                : "The publish directory " + printableText(m_session.publishDirectory) +
                      " is not on the server: every file would fail.");
    }
    for (const PublishJob& job : m_plan.jobs) {
        const bool send = job.action == PublishJob::Action::Send;
        if (!job.namesFile || (send && !job.stamp)) {
            entries.push_back(
                {PreviewEntry::Action::Fail, job.remotePath, job.sendReason,
                 job.namesFile ? "not a regular file" : "names a folder, not a file"});
            ++result.toFail;
            continue;
        }
        if (send && directoryMissing && job.remoteFolder().empty()) {
            entries.push_back(
                {PreviewEntry::Action::Fail, job.remotePath, job.sendReason, missing});
            ++result.toFail;
            continue;
        }
        entries.push_back({send ? PreviewEntry::Action::Send : PreviewEntry::Action::Unchanged,
                           job.remotePath, job.sendReason});
        toSend += send ? 1 : 0;
        result.unchanged += send ? 0 : 1;
    }
    // The run removes nothing once an upload failed.
    const bool uploadFails = result.toFail > 0;
    int toRemove = 0;
    for (const Removing& r : removing) {
        PreviewEntry entry{PreviewEntry::Action::Keep, r.removal.remote,
                           PublishJob::SendReason::Always, whyText(r.removal.why)};
        switch (r.state) {
            case Removing::State::AsLeft:
                if (held) {
                    entry.note += ": held back by the removal limit";
                } else if (uploadFails) {
                    entry.note += ": held back, since an upload would fail";
                } else {
                    entry.action = PreviewEntry::Action::Remove;
                    ++toRemove;
                }
                break;
            case Removing::State::Gone:
                entry.note += ", already gone from the server";
                if (!uploadFails) {
                    entry.action = PreviewEntry::Action::Remove;
                    ++toRemove;
                }
                break;
            case Removing::State::Changed:
                entry.note = kChangedOnServer;
                break;
            case Removing::State::Unchecked:
                entry.action = PreviewEntry::Action::Fail;
                entry.note = "its folder could not be listed: " + r.listing.reason();
                ++result.toFail;
                break;
        }
        entries.push_back(std::move(entry));
    }
    if (held && m_observer != nullptr) {
        m_observer->notice(*held);
    }
    for (const PublishPlan::LeftOut& left : m_plan.leftOut) {
        entries.push_back(
            {PreviewEntry::Action::LeftOut, left.localPath, PublishJob::SendReason::Always});
    }
    result.dryRun = true;
    result.toSend = toSend;
    result.toRemove = toRemove;
    if (m_observer != nullptr) {
        m_observer->previewed(entries);
    }
}

// The files published before that are no longer among the entries, spread over the
// connections, and then the folders that held only them, deepest first. A file that
// changed on the server since is left there and no longer ours; one already gone, or
// refused because it is not there, counts as removed.
void PublishRun::removeAll(UploadPool& pool, CFtpConnection& first,
                           const std::vector<Removing>& removing, PublishResult& result) {
    m_batchOffset = std::numeric_limits<std::size_t>::max() / 2;  // no file under way now
    std::vector<std::string> removed;
    std::vector<std::uint8_t> wasGone(removing.size(), 0);
    UploadPool::Batch batch;
    batch.settled.assign(removing.size(), std::nullopt);
    for (std::size_t i = 0; i < removing.size(); ++i) {
        switch (removing[i].state) {
            case Removing::State::AsLeft:
                break;
            case Removing::State::Gone:
                wasGone[i] = 1;
                batch.settled.settle(i, UploadResult::success());
                break;
            case Removing::State::Changed:
                batch.settled.settle(i, UploadResult::success());
                break;
            case Removing::State::Unchecked:
                batch.settled.settle(i,
                                     UploadResult::failure(
                                         removing[i].listing.kind, removing[i].listing.code,
                                         "Its folder could not be listed, so it was not removed: " +
                                             removing[i].listing.description,
                                         removing[i].listing.serverReply));
                break;
        }
    }
    batch.task = [&](std::size_t i, CFtpConnection& on, TransferControl& control) {
        const std::string& remote = removing[i].removal.remote;
        UploadResult done = on.DeleteFile(remote, &control);
        if (done.status == UploadResult::Status::Failed && done.kind == FailureKind::Refused) {
            // A refusal does not say whether the file is there: the listing does.
            std::vector<RemoteEntry> entries;
            const UploadResult listed = on.ListDirectory(folderOf(remote), entries, &control);
            const std::string name = remote.substr(remote.rfind('/') + 1);
            if ((listed.stored() &&
                 std::none_of(entries.begin(), entries.end(),
                              [&](const RemoteEntry& entry) { return entry.name == name; })) ||
                (listed.status == UploadResult::Status::Failed &&
                 listed.kind == FailureKind::Refused)) {
                wasGone[i] = 1;
                return UploadResult::success();
            }
        }
        return done;
    };
    batch.deliver = [&](std::size_t i, const UploadResult& done) {
        const std::string& remote = removing[i].removal.remote;
        const std::string path = printableText(remote);
        if (m_observer != nullptr && removing[i].state != Removing::State::Changed) {
            m_observer->removed(remote, done);
        }
        if (removing[i].state == Removing::State::Changed) {
            ++result.leftInPlace;
            m_transcript.append("File: " + path + " " + kChangedOnServer + ".\r\n");
            m_site->fileRemoved(remote);  // no longer ours
        } else if (done.stored()) {
            ++result.removed;
            m_transcript.append("File: " + path +
                                (wasGone[i] != 0 ? " removed (it was no longer on the server).\r\n"
                                                 : " removed.\r\n"));
            m_site->fileRemoved(remote);
            removed.push_back(remote);
        } else {
            ++result.failed;
            m_transcript.append("Unable to remove file: " + path + "\r\n");
            if (m_observer != nullptr) {
                PublishJob job;
                job.remotePath = remote;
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
            // Jobs before the offset are listings, not files; a file waiting behind others
            // on its connection is not under way yet.
            if (going.waiting || going.job < m_batchOffset ||
                going.job - m_batchOffset >= m_plan.jobs.size()) {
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
