// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/RateLimit.h"
#include "platform/UploadResult.h"
#include "publish/BegunNotes.h"
#include "publish/Destination.h"
#include "publish/PublishPlan.h"
#include "publish/PublishRecord.h"
#include "publish/RecordWriter.h"
#include "publish/RecordedIndex.h"
#include "publish/RemoteFolders.h"
#include "publish/SiteFolders.h"
#include "publish/SiteSettings.h"
#include "services/UiServices.h"

// A run's hold on its destination: the site settings it publishes with, the record of
// what was sent there, and the remote folders known to exist. It lives for one run.
//
// The record's promise: it says a file is on the server only when the server confirmed
// that very content. A file's record is forgotten before any byte of a replacement is
// sent, and written again only when the server confirmed the whole file, so a crash in
// between costs a resend, never a wrong "unchanged".
//
// upload() may be called on the threads of several connections at once; everything else
// on the run's own thread.
class PublishSite {
public:
    // Without folders: the plain defaults as `overrides` change them, nothing recorded.
    explicit PublishSite(SiteOverrides overrides = {});
    PublishSite(SiteFolders folders, SiteOverrides overrides);
    ~PublishSite();
    PublishSite(const PublishSite&) = delete;
    PublishSite& operator=(const PublishSite&) = delete;

    // Loads the destination's settings and opens the record; a record that cannot be
    // opened is kept for problem(), and the run then sends every file and records nothing.
    // False when the settings file exists but cannot be used for the destination (told
    // through `ui`): the run must then publish nothing.
    bool open(const Destination& destination, UiServices& ui);
    // open() in two steps, so that a run can begin its login between them: the settings,
    // false as open() is; then the record, before anything else of the site is used.
    bool loadSettings(const Destination& destination, UiServices& ui);
    void openRecord();
    // Before open(): a dry run reads the record, if there is one, and writes nothing.
    void readOnly() { m_readOnly = true; }
    const SiteSettings& settings() const { return m_settings; }

    // The run's plan, checked against the record when only changed files are to be sent.
    PublishPlan plan(const PathList& publishList) const;

    // Temporary files a run before left on the server (it was stopped or killed in
    // mid-upload): removed on `connection`, and only those, before anything else is sent.
    // First, an old file such a run moved aside to replace it is put back where nothing
    // took its place, or removed where the new file did.
    // With temporary names, one that holds the start of a file the plan sends again with
    // the stamp it had then is kept instead, and that file's upload goes on from what the
    // server holds (where the connection can resume uploads).
    void removeLeftTemporaries(const PublishPlan& plan, CFtpConnection& connection,
                               TransferControl& control);

    // A remote folder whose listing tells whether the files found unchanged in it are
    // still on the server as recorded, with those files' jobs.
    struct FolderToList {
        std::string folder;
        std::vector<std::size_t> unchanged;
    };
    // Each such folder once, in the order of the plan; none unless only changed files are
    // sent and the server is checked.
    std::vector<FolderToList> foldersToList(const PublishPlan& plan) const;
    // A folder's listing: which of the `unchanged` jobs in it are missing there or of
    // another size than recorded, and so are to be sent after all; a folder that is not
    // there is to be made again. A listing that failed otherwise changes nothing. It reads
    // only those jobs and may be called on any connection's thread.
    std::vector<std::pair<std::size_t, PublishJob::SendReason>> recheck(
        const PublishPlan& plan, const std::vector<std::size_t>& unchanged,
        const std::string& folder, const UploadResult& result,
        const std::vector<RemoteEntry>& entries);
    // On the run's thread: the job found unchanged is sent after all.
    void sendAfterAll(PublishPlan& plan, std::size_t index, PublishJob::SendReason reason) const;
    // recheck and sendAfterAll at once, on the run's thread.
    void listed(PublishPlan& plan, const FolderToList& folder, const UploadResult& result,
                const std::vector<RemoteEntry>& entries);
    // Once a listing found that job `index`, found unchanged, is to be sent after all: its
    // record goes first, as for every file about to be sent, and the file is ours as cut
    // off until it is confirmed; its upload waits for that. Any thread, before the job's
    // upload.
    void forgetBeforeSending(std::size_t index, const PublishJob& job);
    // On the run's thread while the uploads go: the temporary names of the jobs after
    // `reached` (the furthest one under way) go into the record ahead of their uploads.
    void noteAhead(const PublishPlan& plan, std::size_t reached);
    // Whether noteAhead has anything to do in this run.
    bool notesAhead() const { return recording() && m_settings.temporaryNames; }

    // A file of ours on the server that no job of the plan goes to.
    struct Removal {
        enum class Why {
            NotListed,       // no longer in the publish list
            DeletedLocally,  // deleted from the site folder
            Excluded,        // an entry the exclude patterns now leave out
            Secret,          // an entry now left out as a secret (it holds a key, ...)
        };
        std::string remote;
        Why why = Why::NotListed;
        OwnedFile left;  // how we left it on the server
    };
    // The files of ours that no job of the plan goes to, in the order of their paths: with
    // deleteRemoved, removed once every upload succeeded. Excluded entries' files stay ours
    // and on the server unless deleteExcluded.
    std::vector<Removal> removals(const PublishPlan& plan) const;
    // How many files of the destination are ours, or about to be with this plan.
    std::size_t publishedCount(const PublishPlan& plan) const;
    // What the listing of its folder shows of a file to remove.
    enum class OnServer {
        AsLeft,   // as we left it: it may be removed
        Gone,     // not there: nothing to remove
        Changed,  // somebody else's now: left in place, and no longer ours
    };
    static OnServer onServer(const Removal& removal, const std::vector<RemoteEntry>& listing);
    // A failure that is the server's refusal of the command itself (500, 502, 504), which
    // says nothing of the path it named.
    static bool refusesCommand(const UploadResult& result);
    // The folders our MKD made that held removed files and hold nothing of the plan or of
    // ours once they are gone, deepest first; never the publish directory or above it.
    std::vector<std::string> emptiedFolders(const PublishPlan& plan,
                                            const std::vector<std::string>& removed) const;
    // On the run's thread: the server removed the file (or it is gone, or no longer ours),
    // or the folder.
    void fileRemoved(const std::string& remote);
    void folderRemoved(const std::string& folder);

    // Before the first upload: the record of every file about to be sent goes, since the
    // server's copy is replaced from then on, whether or not the upload ends well; the file
    // is ours, as cut off, from before its first byte until the server confirms it (or
    // nothing was sent).
    void startSending(const PublishPlan& plan);

    // Job `index` of the plan on `connection`: its remote folder and the folder's parents
    // made where they are not known to exist; the upload, hashed as it is read; and, when
    // the server refused the file in a folder the record vouched for, the folders made
    // again and the upload tried once more.
    UploadResult upload(CFtpConnection& connection, std::size_t index, const PublishJob& job,
                        TransferControl& control);
    // Several jobs at once on a connection that carries several uploads at once: their
    // folders made first, then every file in flight together, each as upload() does it.
    // `ended`, when given, hears a job's result (by its place in `jobs`) as soon as it is
    // final, where that is before the others end; the results returned are the same.
    std::vector<UploadResult> uploadMany(
        CFtpConnection& connection, const std::vector<std::size_t>& indices,
        const std::vector<const PublishJob*>& jobs, const std::vector<TransferControl*>& controls,
        TransferControl& all, const std::function<void(std::size_t, UploadResult)>& ended = {});
    // On the run's thread, in list order: the job's upload ended so. When the server
    // confirmed it and this job is the last of its remote path, the record takes it.
    void delivered(std::size_t index, const PublishJob& job, const UploadResult& upload);
    // The job was not sent; its record takes the file's new time when that changed.
    void unchanged(const PublishJob& job);

    // Writes what is still waiting to be recorded, and puts back the records of files that
    // were never tried; the run calls it when it is over.
    void finish();

    // What went wrong with the record during the run, in a sentence for the user.
    const std::optional<std::string>& problem() const { return m_problem; }

private:
    class HashingControl;

    // The speed limit of m_settings, fresh for the run.
    void limitRate();
    // How the file is ours, if it is.
    std::optional<OwnedFile> ownedAs(const std::string& remote) const;

    UploadResult send(CFtpConnection& connection, std::size_t index, const PublishJob& job,
                      HashingControl& hashing);
    UploadResult resume(CFtpConnection& connection, const PublishJob& job,
                        const PartialUpload& partial, HashingControl& hashing);
    // After an upload under a temporary name: the name forgotten once nothing is left under
    // it, else how far the upload read noted with it.
    UploadResult temporaryUploadEnded(bool noted, UploadResult upload, HashingControl& hashing,
                                      const std::string& temporary);
    // After the upload: sent again once where a folder the record vouched for was gone, and
    // the content's hash kept for the record.
    UploadResult finish(CFtpConnection& connection, std::size_t index, const PublishJob& job,
                        UploadResult upload, HashingControl& hashing, TransferControl& control);
    // Whether the publish directory is missing on the server, asked once on the first
    // file refused straight in it (any thread).
    bool publishDirectoryMissing(CFtpConnection& connection, TransferControl& control);
    // A temporary name for job `index`, in the record before its upload begins; nothing
    // when there is no record to keep it in.
    std::optional<std::string> noteTemporary(std::size_t index, const std::string& remote);
    RecordWriter::Ticket noteTemporaryName(const std::string& temporary);
    // Before job `index` sends a byte: its record, where a listing had it forgotten, is gone.
    void awaitForget(std::size_t index);
    // Hands the marks of the jobs before `end` to the writer, under m_markMutex; before job
    // `index` sends a byte, the forgotten records are out of the record and its mark is in
    // (unless the writer stalls on it).
    void markUpTo(std::size_t end);
    // Returns nothing (kNoEarlierJob) once it noted the upload as begun; with `note` false,
    // the job whose note the caller is to write with noteBegun() when the upload touches
    // the remote file.
    std::size_t awaitMark(std::size_t index, bool note = true);
    void noteBegun(std::size_t marking);
    void temporaryGone(const std::string& temporary);
    // Old files an earlier run moved aside and left there: put back or removed; false when
    // the connection failed meanwhile. The notes of asides come from any thread.
    bool putBackAsides(CFtpConnection& connection, TransferControl& control);
    void noteAside(const AsideCopy& copy);
    void asideGone(const std::string& aside);
    // The job's partial upload to go on from, or null; any thread.
    std::optional<PartialUpload>* resumeOf(std::size_t index);
    // Any thread; each only queues its change for the record's writer.
    void notePartial(const PartialUpload& partial);
    void write(RecordWriter::Write change);
    void record(const std::string& remote, const RecordedFile& file);
    // With `intentsDone`, the run's intents end with what is written (every path sent to is
    // settled by then).
    void flush(bool intentsDone = false);
    // How a path marked by job `marking` is left once its jobs are over: as before the run
    // where none sent to it; as cut off where one did and its record does not say more;
    // nothing to write where it does.
    std::optional<std::optional<OwnedFile>> settledOwnership(std::size_t marking,
                                                             const std::string& remote,
                                                             bool touched, bool recorded) const;
    void writeFolderChanges();
    bool recording() const { return m_writer && !m_writer->failed(); }

    SiteFolders m_folders;
    SiteOverrides m_overrides;
    bool m_withRecord = false;
    bool m_readOnly = false;
    Destination m_destination;
    SiteSettings m_settings;
    // Every write to the record goes through it, off the connections' threads.
    std::unique_ptr<RecordWriter> m_writer;
    RecordedIndex m_recorded{RecordedFiles()};
    // The files that are ours beyond m_recorded (those are ours as recorded): where an
    // upload did not end well. Few, so that knowing what is ours costs next to nothing.
    OwnedFiles m_owned;
    PublishRecord::Folders m_recordedFolders;  // made by our MKD
    // What an earlier run left on the server, as the record had it when the run began:
    // taken by removeLeftTemporaries.
    std::vector<AsideCopy> m_leftAsides;
    std::vector<std::string> m_leftTemporaries;
    std::vector<PartialUpload> m_leftPartials;
    // Ours from the first byte: the marks go into the record a batch at a time ahead of the
    // uploads, taken from the plan as they go, as intents (the path is ours as cut off once
    // its upload began, else as before), and each upload waits for its own and notes, just
    // before its first byte, that it began. Once the path's jobs are over, how it is ours is
    // written down: a path whose uploads sent nothing as it was ours before the run. Per
    // job: whether it marks its path (the first of the path to be sent, fixed before the
    // uploads), and, under m_markMutex, whether its mark was handed to the writer and is not
    // yet settled.
    std::mutex m_markMutex;
    const PublishPlan* m_markPlan = nullptr;
    std::vector<bool> m_marks;
    std::vector<bool> m_marked;
    std::size_t m_markedUpTo = 0;  // the jobs before it were looked at for marking
    // The run's notes of begun uploads, which make a marked path ours should the run end
    // unsettled (without a mark there, as with temporary names: none); and whether intents
    // went to the writer since the last end of them.
    std::unique_ptr<BegunNotes> m_begun;
    bool m_intentsOpen = false;
    // By batch: the job it ends before, and the ticket its upload waits for.
    std::vector<std::pair<std::size_t, RecordWriter::Ticket>> m_markTickets;
    // The records of the files to be sent, forgotten before any upload; set before them.
    RecordWriter::Ticket m_forgetTicket = 0;
    std::vector<std::pair<std::string, std::optional<OwnedFile>>> m_pendingOwned;
    // Per job: whether its upload sent any byte to the remote path (written by the job's
    // upload, read once the run has its result), and the job before it of the same path.
    std::vector<std::uint8_t> m_touched;
    std::vector<std::size_t> m_earlierOfPath;
    std::optional<std::string> m_problem;
    // Confirmed files not yet written: a few go in one transaction, so that keeping the
    // record costs an upload next to nothing; a crash loses at most these, which are then
    // sent again.
    std::vector<std::pair<std::string, RecordedFile>> m_pending;
    std::chrono::steady_clock::time_point m_pendingSince;
    // Records forgotten before the uploads: written back at the end for the files a stop
    // left untried, whose copy on the server nothing touched.
    RecordedFiles m_forgotten;
    // By job: the file as it was sent, when its upload could tell (written by the job's
    // upload, taken once the run has its result), under m_sentMutex.
    std::mutex m_sentMutex;
    std::unordered_map<std::size_t, RecordedFile> m_sentAs;
    // Per job: the last job of its remote path, whose upload is the one the server keeps.
    std::vector<bool> m_lastOfPath;
    std::unique_ptr<RemoteFolders> m_remoteFolders;
    // By job: the partial upload of an earlier run it goes on from; each is taken by its
    // own job's upload. Filled before the uploads and only looked up during them.
    std::unordered_map<std::size_t, std::optional<PartialUpload>> m_resume;
    std::mutex m_directoryMutex;
    std::optional<bool> m_directoryMissing;  // under m_directoryMutex
    // Per job, under m_aheadMutex: its temporary name, handed to the writer ahead of its
    // upload with the ticket it must wait for (`mustWait`: a forgotten record behind it).
    struct Ahead {
        std::string temporary;
        RecordWriter::Ticket ticket = 0;
        bool mustWait = false;
        bool taken = false;  // its upload took the name, or needs none from here
    };
    std::mutex m_aheadMutex;
    // Only the jobs that have an entry: a run that sends few files of many keeps few.
    std::unordered_map<std::size_t, Ahead> m_ahead;
    std::size_t m_aheadJobs = 0;  // the jobs of the run
    std::size_t m_aheadUpTo = 0;  // the jobs before it were looked at for noting ahead
    // The run's speed limit, shared by every upload on every connection; none without one.
    std::unique_ptr<RateLimit> m_rateLimit;
};
