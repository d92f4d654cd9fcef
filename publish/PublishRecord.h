// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "publish/Destination.h"
#include "publish/RecordedFile.h"

// An upload under a temporary name, as far as the local file was read for it: the file's
// stamp when the run planned it, and the hash of its first `read` bytes, which went to the
// server in that order. The next run may send only the rest while the file is the same.
struct PartialUpload {
    std::string temporary;  // the remote name the upload went to
    std::string target;     // the remote path it was to be put in place of
    FileStamp stamp;
    std::uint64_t read = 0;
    ContentHash hash{};
};

// A file we renamed aside to put a new one in its place, on a server that renames over
// nothing: noted before the move, forgotten once it is put back or removed.
struct AsideCopy {
    std::string aside;                  // the remote name it went to
    std::string live;                   // the remote path it was moved away from
    std::optional<std::uint64_t> size;  // its size then, where the server gave one
};

// A path about to be sent to, not yet ours: once upload `key` of the run noted as begun
// (BegunNotes), the file is ours as cut off at `size`; until then, and where the note is
// missing, it is ours exactly as before the run.
struct OwnershipIntent {
    std::string remote;
    std::uint64_t key = 0;
    std::uint64_t size = 0;
    std::optional<OwnedFile> before;  // how it was ours before the run, written with it
};

// What was published where: for each destination and remote path, the stamp and content
// hash of the local file as it was sent; apart from it, which remote files are ours (put
// there by this program, from the first byte sent until they are removed) and how we left
// them; the remote folders our MKD made, and those found there before us. Kept per
// user in SQLite ("published.sqlite" in the user's state folder), in WAL mode, each change
// its own transaction, so that a crash, a full disk or two runs at once leave it whole: at
// worst a file confirmed just before a crash is not in it, and is sent again.
//
// Every call works on the calling thread's connection; one object is for one thread.
// Failures are values: false, and lastError() says why.
class PublishRecord {
public:
    using Folders = std::unordered_set<std::string>;

    // $XDG_STATE_HOME/quarvel31, or ~/.local/state/quarvel31.
    static std::string defaultFolder();

    // Opens the record in `folder` (made, mode 0700, when missing); nothing, with the
    // reason in `error`, when it cannot be opened or is not a record of this program.
    // `readOnly` (a dry run) makes and changes nothing: no record there is nothing with
    // `error` empty.
    static std::unique_ptr<PublishRecord> open(const std::string& folder, std::string& error,
                                               bool readOnly = false);
    ~PublishRecord();
    PublishRecord(const PublishRecord&) = delete;
    PublishRecord& operator=(const PublishRecord&) = delete;

    std::string path() const { return m_path; }
    const std::string& lastError() const { return m_error; }

    // Everything recorded for the destination (nothing at all for one never published to).
    bool files(const Destination& destination, RecordedFiles& out);
    // The folders our MKD made, and the folders found there before us (never removed).
    bool folders(const Destination& destination, Folders& out);
    bool foundFolders(const Destination& destination, Folders& out);
    // The files that are ours on the server. A file with a content record is ours as it was
    // sent, whatever else was noted of it (an earlier program records content alone).
    bool owned(const Destination& destination, OwnedFiles& out);
    // Only the files that are ours without a content record (files() gives the others).
    // A path a run meant to send to is among them as cut off once its upload began; with
    // `intentsLeft`, whether any run left intents unsettled (see settleIntents).
    bool ownedWithoutContent(const Destination& destination, OwnedFiles& out,
                             bool* intentsLeft = nullptr);

    // The server confirmed `remote` with this content; replaces any earlier record of it,
    // and the file is ours as sent.
    bool recordFile(const Destination& destination, const std::string& remote,
                    const RecordedFile& file);
    // Forgets the content alone: the file stays ours.
    bool forgetFile(const Destination& destination, const std::string& remote);
    // How we leave each file (nothing: it is no longer ours, and its content is forgotten
    // too), in one transaction.
    bool recordOwned(const Destination& destination,
                     const std::vector<std::pair<std::string, std::optional<OwnedFile>>>& files);
    bool forgetFiles(const Destination& destination, const std::vector<std::string>& remotes);
    // Confirmed files and how each other file is left, in one transaction; with
    // `intentsDone`, the run's intents end with them (every path it meant to send to is
    // settled in them or before).
    bool recordLeft(const Destination& destination,
                    const std::vector<std::pair<std::string, RecordedFile>>& files,
                    const std::vector<std::pair<std::string, std::optional<OwnedFile>>>& owned,
                    bool intentsDone);

    // Paths run `run` means to send to, in one transaction, ahead of their uploads.
    bool recordIntents(const Destination& destination, std::uint64_t run,
                       const std::vector<OwnershipIntent>& intents);
    // What a run that ended without settling its intents (it was killed) left: each path
    // whose upload began is ours as cut off, unless a content record says more, and every
    // other is as it was before; then the intents go. Only for the run
    // that holds the destination's lock, before it reads the record.
    bool settleIntents(const Destination& destination);
    // Many files at once, in one transaction: all of them or none.
    bool recordFiles(const Destination& destination,
                     const std::vector<std::pair<std::string, RecordedFile>>& files);
    // Our MKD made the remote folder; it was there before us; it no longer exists.
    bool recordFolder(const Destination& destination, const std::string& remote);
    bool recordFoundFolder(const Destination& destination, const std::string& remote);
    bool forgetFolder(const Destination& destination, const std::string& remote);

    // Temporary names in use on the server: noted before an upload under one begins, and
    // forgotten once the file is in place or the temporary file was removed.
    bool temporaries(const Destination& destination, std::vector<std::string>& out);
    bool recordTemporary(const Destination& destination, const std::string& remote);
    // Forgetting a temporary name forgets its partial upload too.
    bool forgetTemporary(const Destination& destination, const std::string& remote);
    // Uploads under temporary names still noted, as far as they went; noting one again
    // replaces what was noted of it.
    bool partials(const Destination& destination, std::vector<PartialUpload>& out);
    bool recordPartial(const Destination& destination, const PartialUpload& partial);
    // Files moved aside and not yet put back or removed.
    bool asides(const Destination& destination, std::vector<AsideCopy>& out);
    bool recordAside(const Destination& destination, const AsideCopy& copy);
    bool forgetAside(const Destination& destination, const std::string& aside);

    // Clears every file's content and every folder recorded for the destination; which
    // files are ours stays.
    bool forget(const Destination& destination);

private:
    PublishRecord(sqlite3* db, std::string path);
    static std::unique_ptr<PublishRecord> openReadOnly(const std::string& path, std::string& error);
    bool exec(const char* sql);
    bool hasTable(const char* name);
    // Whether the tables added since the first version are all there.
    bool hasLaterTables();
    bool switchToWal();
    bool fail();
    // The destination's row id; with `create` it is added when missing.
    std::optional<sqlite3_int64> idOf(const Destination& destination, bool create);
    sqlite3_stmt* statement(const char* sql);
    // The folders, files and temporary names are each a table of (destination, remote):
    // every remote of the destination through `each`, or one added or taken away, with
    // the statement `sql` binds them to.
    bool remotes(const Destination& destination, const char* sql,
                 const std::function<void(std::string)>& each);
    // Each row the statement `sql` gives for the destination (bound as ?1).
    bool rows(const Destination& destination, const char* sql,
              const std::function<void(sqlite3_stmt*)>& each);
    bool addRemote(const Destination& destination, const char* sql, const std::string& remote);
    bool upsertOwned(sqlite3_int64 id, const std::string& remote, const OwnedFile& left);
    // One file's ownership as recordOwned writes it, in the caller's transaction.
    bool writeOwned(sqlite3_int64 id, const Destination& destination, const std::string& remote,
                    const std::optional<OwnedFile>& left);
    // Every intent of the destination goes, in the caller's transaction.
    bool dropIntents(sqlite3_int64 id);
    // The folder the record is in.
    std::string folder() const;
    bool dropRemote(const Destination& destination, const char* sql, const std::string& remote);
    // After each commit: the pages the write-ahead log holds; folds them in past a limit.
    static int logWritten(void* record, sqlite3* db, const char* name, int pages);

    sqlite3* m_db;
    std::string m_path;
    std::string m_error;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;   // by SQL text
    std::optional<std::pair<Destination, sqlite3_int64>> m_known;  // the last one looked up
    int m_logPages = 0;
    bool m_tablesMade = false;  // opened to write, with every table made  // in the write-ahead log
                                // after this connection's last commit
};

// The Forget command: clears what was recorded for the destination in the record kept in
// `folder`, so that the next run with changed files only sends every file again. Nothing
// when it was cleared (or there was nothing to clear), else the reason in a sentence.
std::optional<std::string> forgetPublished(const std::string& folder,
                                           const Destination& destination);
