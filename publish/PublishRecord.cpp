// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishRecord.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/PrivateFile.h"
#include "platform/UserFolders.h"
#include "publish/BegunNotes.h"

namespace {

constexpr char kFileName[] = "published.sqlite";
constexpr int kSchemaVersion = 1;
// Another run may hold the write lock for one short transaction at a time; waiting this
// long for it covers even a slow disk.
constexpr int kBusyTimeoutMs = 15'000;
// Pages of the write-ahead log: folded into the record during a run once it holds kFoldAt
// (SQLite's own figure), and at the close once it holds more than kLeaveAtClose, which the
// next run to open the record then reads back. A small run writes a few.
constexpr int kFoldAt = 1000;
constexpr int kLeaveAtClose = 64;
constexpr int kCloseBusyMs = 100;

// No foreign keys are declared, so deleting from one table leaves the others alone, and forget has
// to name each table it empties. The UNIQUE triple is what lets idOf insert a destination again
// without making a second row. WITHOUT ROWID stores the rows in key order, which keeps one
// destination's rows together for the queries that read them all.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS destinations("
    " id INTEGER PRIMARY KEY,"
    " server BLOB NOT NULL, user BLOB NOT NULL, directory BLOB NOT NULL,"
    " UNIQUE(server, user, directory));"
    "CREATE TABLE IF NOT EXISTS files("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS folders("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;"
    // Temporary names an upload is about to use: written before its first byte, removed
    // once the file is in place or the temporary file is gone, so that a run killed
    // meanwhile leaves its successor a list of exactly what to clean up.
    "CREATE TABLE IF NOT EXISTS temporaries("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;";

// Tables added since the first version of the record, made where they are missing; the
// version stays, so that an earlier program still opens the record and passes them by.
// A partial upload is known for as long as its temporary name is.
constexpr char kPartials[] =
    "CREATE TABLE IF NOT EXISTS partials("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL, target BLOB NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, read INTEGER NOT NULL,"
    " hash BLOB NOT NULL,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS temporary_gone AFTER DELETE ON temporaries BEGIN"
    " DELETE FROM partials WHERE destination = old.destination AND remote = old.remote;"
    " END;";
// Which files are ours, kept apart from their content, which is forgotten before each
// overwrite; and the folders that were there before us, which the `folders` table (the
// folders we made, all an earlier program may remove) does not hold. Made with every file
// already recorded as ours.
constexpr char kOwned[] =
    "CREATE TABLE IF NOT EXISTS owned("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL,"
    " size INTEGER NOT NULL, cut_off INTEGER NOT NULL,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS found_folders("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO owned(destination, remote, size, cut_off)"
    " SELECT destination, remote, size, 0 FROM files;";

// The paths a run is about to send to, with the size each is ours at as cut off once its
// upload began (told by the run's notes of begun uploads, BegunNotes): written a batch at a
// time ahead of the uploads, removed once the run settled how each path is ours. A killed
// run leaves them to its successor, which settles them before it reads the record. An
// earlier program passes them by, and takes every such path as ours as before the run.
constexpr char kIntents[] =
    "CREATE TABLE IF NOT EXISTS intents("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL,"
    " run INTEGER NOT NULL, key INTEGER NOT NULL, size INTEGER NOT NULL,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;";

// A live file renamed aside to let a new one in, on a server that renames over nothing:
// written before the move, removed once the file is put back or removed.
constexpr char kAsides[] =
    "CREATE TABLE IF NOT EXISTS asides("
    " destination INTEGER NOT NULL, remote BLOB NOT NULL, live BLOB NOT NULL, size INTEGER,"
    " PRIMARY KEY(destination, remote)) WITHOUT ROWID;";

// Paths and names are bytes in no particular character set: stored as blobs, compared
// byte for byte.
void bindBytes(sqlite3_stmt* s, int index, const std::string& bytes) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the statement
    // runs. The data pointer of an empty string is not null, so it is stored as a blob of length 0
    // and not as NULL, which the NOT NULL columns would reject.
    sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// The blob is asked for before its length, the order SQLite advises, because a conversion could
// change the length. SQLite gives a null pointer for a blob of length 0, which becomes an empty
// string here. The result is a copy, as SQLite's pointer lasts only until the next step or reset.
std::string columnBytes(sqlite3_stmt* s, int column) {
    const void* data = sqlite3_column_blob(s, column);
    const int size = sqlite3_column_bytes(s, column);
    return data != nullptr
               ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
               : std::string();
}

// Runs a statement that returns no rows and leaves it ready for the next use.
bool step(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    // The reset comes on failure too: a statement left in mid-run would refuse the bindings of its
    // next use. The outcome was taken before it, and the error text stays there for a caller that
    // goes on to fail().
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

}  // namespace

std::string PublishRecord::defaultFolder() {
    return userFolder(UserFolder::State);
}

std::unique_ptr<PublishRecord> PublishRecord::open(const std::string& folder, std::string& error,
                                                   bool readOnly) {
    const std::string path = folder + "/" + kFileName;
    error.clear();
    if (readOnly) {
        return openReadOnly(path, error);
    }
    if (!makePrivateFolder(folder)) {
        error = "The record of published files " + path + " could not be opened (" +
                std::strerror(errno) + ").";
        return nullptr;
    }
    // Created 0600 before SQLite opens it; its journal files take the same mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<PublishRecord> record(new PublishRecord(db, path));
    if (rc != SQLITE_OK) {
        record->fail();
        error = record->lastError();
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The last to close the record leaves a short write-ahead log for the next run to go on
    // with: folding it into the file and removing it at each close would cost a small run
    // four syncs and two files made and removed.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_hook(db, &PublishRecord::logWritten, record.get());
    sqlite3_stmt* version = record->statement("PRAGMA user_version");
    int found = -1;
    if (version != nullptr) {
        if (sqlite3_step(version) == SQLITE_ROW) {
            found = sqlite3_column_int(version, 0);
        } else {
            record->fail();
        }
        sqlite3_reset(version);
    }
    const bool ready =
        found >= 0 && found <= kSchemaVersion && record->switchToWal() &&
        record->exec("PRAGMA synchronous=NORMAL") &&
        // Read whole once a run and then written a few rows at a time: a large cache of
        // pages would only hold memory.
        record->exec("PRAGMA cache_size=-256") &&
        (found == kSchemaVersion ||
         (record->exec("BEGIN IMMEDIATE") && record->exec(kSchema) &&
          record->exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) &&
          record->exec("COMMIT")));
    // Every table since the first version, asked at once; each is made where it is missing.
    const bool whole = ready && record->hasLaterTables();
    if (ready && !whole && !record->hasTable("partials") &&
        !(record->exec("BEGIN IMMEDIATE") && record->exec(kPartials) && record->exec("COMMIT"))) {
        error = record->lastError();
        return nullptr;
    }
    if (ready && !whole && !record->hasTable("asides") &&
        !(record->exec("BEGIN IMMEDIATE") && record->exec(kAsides) && record->exec("COMMIT"))) {
        error = record->lastError();
        return nullptr;
    }
    if (ready && !whole && !record->hasTable("owned") &&
        !(record->exec("BEGIN IMMEDIATE") && record->exec(kOwned) && record->exec(kIntents) &&
          record->exec("COMMIT"))) {
        error = record->lastError();
        return nullptr;
    }
    if (ready && !whole && !record->hasTable("intents") &&
        !(record->exec("BEGIN IMMEDIATE") && record->exec(kIntents) && record->exec("COMMIT"))) {
        error = record->lastError();
        return nullptr;
    }
    record->m_tablesMade = ready;
    if (!ready) {
        if (found > kSchemaVersion) {
            record->m_error = "The record of published files " + path +
                              " was written by a later version of the program.";
        }
        error = record->lastError();
        return nullptr;
    }
    return record;
}

std::unique_ptr<PublishRecord> PublishRecord::openReadOnly(const std::string& path,
                                                           std::string& error) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        return nullptr;  // nothing recorded, and nothing made
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<PublishRecord> record(new PublishRecord(db, path));
    if (rc != SQLITE_OK) {
        record->fail();
        error = record->lastError();
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (!record->hasTable("files") && record->m_error.empty()) {
        error = "The record of published files " + path + " is not a record of this program.";
        return nullptr;
    }
    if (!record->m_error.empty()) {
        error = record->lastError();
        return nullptr;
    }
    return record;
}

// Takes over the connection, which may be null when SQLite had no memory for one; fail() and the
// destructor both allow for that.
PublishRecord::PublishRecord(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}

PublishRecord::~PublishRecord() {
    for (auto& [sql, s] : m_statements) {
        sqlite3_finalize(s);
    }
    // A long log would cost every later run its reading: it is folded in and cut to
    // nothing, unless another run holds the record for longer than a moment (it is then
    // left for a later close).
    if (m_logPages > kLeaveAtClose) {
        sqlite3_busy_timeout(m_db, kCloseBusyMs);
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    sqlite3_close(m_db);
}

int PublishRecord::logWritten(void* record, sqlite3* db, const char* name, int pages) {
    static_cast<PublishRecord*>(record)->m_logPages = pages;
    if (pages >= kFoldAt) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

// Stores SQLite's message for the latest failed call, so it has to run before another call on the
// connection replaces that text. It returns false so that callers can end with "return fail()".
bool PublishRecord::fail() {
    m_error = "The record of published files " + m_path + " could not be used (" +
              (m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory") + ").";
    return false;
}

// Runs one or more statements separated by semicolons. On failure it also ends an open
// transaction, so a chain such as BEGIN, work, COMMIT joined by && needs no clean-up of its own.
bool PublishRecord::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is dropped because fail() reads the same message from the connection.
        sqlite3_free(message);
        fail();
        // After fail(), since a rollback would replace the message. When no transaction is open,
        // as after a failed BEGIN, the rollback fails too and its result is ignored.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

bool PublishRecord::hasLaterTables() {
    sqlite3_stmt* s = statement(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND"
        " name IN ('partials', 'asides', 'owned', 'found_folders', 'intents')");
    if (s == nullptr) {
        return false;
    }
    const bool all = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 5;
    sqlite3_reset(s);
    return all;
}

bool PublishRecord::hasTable(const char* name) {
    if (m_tablesMade) {
        return true;  // opened to write: every table is there, and none is ever dropped
    }
    sqlite3_stmt* s = statement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_reset(s);
    return found;
}

// The first runs to open a new record may all try to switch it to WAL at once; the switch
// takes no notice of the busy time-out, so it is tried again here. Once switched, the
// file stays in WAL mode and this is only a question.
bool PublishRecord::switchToWal() {
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            return true;
        }
        // Only a lock held by someone else is worth another try; other errors end the loop at
        // once. The deadline is checked after an attempt, so at least one is made.
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() > giveUp) {
            return fail();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Each SQL text is prepared once and kept until the record closes; the record owns the statement.
// It still carries the values of its last use, so callers bind every parameter again, and they
// must reset it when done. Null means preparing failed: m_error is set and nothing is cached, so
// the next call tries again.
sqlite3_stmt* PublishRecord::statement(const char* sql) {
    const auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        return found->second;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
        fail();
        return nullptr;
    }
    m_statements.emplace(sql, s);
    return s;
}

// Finds the destination's row id, making the row first when `create` is set. Without `create`, an
// unknown destination gives nothing and leaves m_error as it was, while a failure gives nothing
// and sets it. Callers that need to tell the two apart clear m_error beforehand.
std::optional<sqlite3_int64> PublishRecord::idOf(const Destination& d, bool create) {
    // A destination's row, once made, is never removed: its id can be kept.
    if (m_known && m_known->first == d) {
        return m_known->second;
    }
    if (create) {
        sqlite3_stmt* insert = statement(
            "INSERT INTO destinations(server, user, directory) VALUES(?1, ?2, ?3)"
            " ON CONFLICT DO NOTHING");
        if (insert == nullptr) {
            return std::nullopt;
        }
        bindBytes(insert, 1, d.server);
        bindBytes(insert, 2, d.user);
        bindBytes(insert, 3, d.directory);
        if (!step(insert)) {
            fail();
            return std::nullopt;
        }
    }
    // The id is looked up even after an insert: when the row existed already the insert did
    // nothing, and SQLite's last inserted id would belong to some other row.
    sqlite3_stmt* select =
        statement("SELECT id FROM destinations WHERE server = ?1 AND user = ?2 AND directory = ?3");
    if (select == nullptr) {
        return std::nullopt;
    }
    bindBytes(select, 1, d.server);
    bindBytes(select, 2, d.user);
    bindBytes(select, 3, d.directory);
    std::optional<sqlite3_int64> id;
    const int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW) {
        id = sqlite3_column_int64(select, 0);
        // One destination is remembered at a time; looking up another replaces it.
        m_known.emplace(d, *id);
    } else if (rc != SQLITE_DONE) {
        fail();
    } else if (create) {
        // The query itself succeeded but found no row, so SQLite has no error text to quote and
        // fail() would be misleading.
        m_error = "The record of published files " + m_path + " could not be used.";
    }
    sqlite3_reset(select);
    return id;
}

// A destination with no row counts as success with an empty result. On false, `out` may hold the
// rows read before the failure.
bool PublishRecord::files(const Destination& destination, RecordedFiles& out) {
    out.clear();
    m_error.clear();
    const auto id = idOf(destination, false);
    if (!id) {
        return m_error.empty();
    }
    sqlite3_stmt* s =
        statement("SELECT remote, size, mtime_ns, hash FROM files WHERE destination = ?1");
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *id);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        RecordedFile file;
        // SQLite integers are signed 64-bit. The casts here and in recordFile undo each other, so
        // a size comes back as it went in.
        file.stamp.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
        file.stamp.mtimeNs = sqlite3_column_int64(s, 2);
        // A blob of no known kind leaves a hash that matches no content.
        if (const auto hash = ContentHash::fromBlob(
                sqlite3_column_blob(s, 3), static_cast<std::size_t>(sqlite3_column_bytes(s, 3)))) {
            file.hash = *hash;
        }
        out.emplace(columnBytes(s, 0), file);
    }
    sqlite3_reset(s);
    // rc still holds the last step's outcome: SQLITE_DONE means every row was read, anything else
    // that the loop broke off early.
    return rc == SQLITE_DONE || fail();
}

bool PublishRecord::folders(const Destination& destination, Folders& out) {
    out.clear();
    return remotes(destination, "SELECT remote FROM folders WHERE destination = ?1",
                   [&out](std::string remote) { out.insert(std::move(remote)); });
}

bool PublishRecord::foundFolders(const Destination& destination, Folders& out) {
    out.clear();
    if (!hasTable("found_folders")) {
        return m_error.empty();  // a record no run of this version wrote to yet
    }
    return remotes(destination, "SELECT remote FROM found_folders WHERE destination = ?1",
                   [&out](std::string remote) { out.insert(std::move(remote)); });
}

bool PublishRecord::ownedWithoutContent(const Destination& destination, OwnedFiles& out,
                                        bool* intentsLeft) {
    out.clear();
    if (intentsLeft != nullptr) {
        *intentsLeft = false;
    }
    m_error.clear();
    if (!hasTable("owned")) {
        return m_error.empty();
    }
    if (!rows(destination,
              "SELECT o.remote, o.size, o.cut_off FROM owned o WHERE o.destination = ?1 AND"
              " NOT EXISTS(SELECT 1 FROM files f"
              " WHERE f.destination = o.destination AND f.remote = o.remote)",
              [&out](sqlite3_stmt* s) {
                  out.insert_or_assign(
                      columnBytes(s, 0),
                      OwnedFile{static_cast<std::uint64_t>(sqlite3_column_int64(s, 1)),
                                sqlite3_column_int(s, 2) != 0});
              })) {
        return false;
    }
    if (!hasTable("intents")) {
        return m_error.empty();
    }
    // A run under way, or one killed and not yet settled: its begun uploads' paths are ours
    // as settleIntents will have them. The notes are read only where there are intents.
    std::optional<BegunNotes::Set> begun;
    return rows(
        destination,
        "SELECT i.remote, i.run, i.key, i.size, EXISTS(SELECT 1 FROM files f"
        " WHERE f.destination = i.destination AND f.remote = i.remote)"
        " FROM intents i WHERE i.destination = ?1",
        [&](sqlite3_stmt* s) {
            if (intentsLeft != nullptr) {
                *intentsLeft = true;
            }
            if (sqlite3_column_int(s, 4) != 0) {
                return;  // confirmed: ours as its record says
            }
            if (!begun) {
                begun = BegunNotes::read(BegunNotes::fileOf(folder(), destination));
            }
            if (begun->contains({static_cast<std::uint64_t>(sqlite3_column_int64(s, 1)),
                                 static_cast<std::uint64_t>(sqlite3_column_int64(s, 2))})) {
                out.insert_or_assign(
                    columnBytes(s, 0),
                    OwnedFile{static_cast<std::uint64_t>(sqlite3_column_int64(s, 3)), true});
            }
        });
}

bool PublishRecord::owned(const Destination& destination, OwnedFiles& out) {
    RecordedFiles files;
    if (!ownedWithoutContent(destination, out) || !this->files(destination, files)) {
        return false;
    }
    for (const auto& [remote, file] : files) {
        out.insert_or_assign(remote, OwnedFile{file.stamp.size, false});
    }
    return true;
}

bool PublishRecord::recordOwned(
    const Destination& destination,
    const std::vector<std::pair<std::string, std::optional<OwnedFile>>>& files) {
    return recordLeft(destination, {}, files, false);
}

bool PublishRecord::upsertOwned(sqlite3_int64 id, const std::string& remote,
                                const OwnedFile& left) {
    sqlite3_stmt* s = statement(
        "INSERT INTO owned(destination, remote, size, cut_off) VALUES(?1, ?2, ?3, ?4)"
        " ON CONFLICT(destination, remote) DO UPDATE SET size = excluded.size,"
        " cut_off = excluded.cut_off");
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, id);
    bindBytes(s, 2, remote);
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(left.size));
    sqlite3_bind_int(s, 4, left.cutOff ? 1 : 0);
    return step(s) || fail();
}

bool PublishRecord::writeOwned(sqlite3_int64 id, const Destination& destination,
                               const std::string& remote, const std::optional<OwnedFile>& left) {
    // Settled: the run's intent for the path says nothing more.
    return (left ? upsertOwned(id, remote, *left)
                 : dropRemote(destination,
                              "DELETE FROM owned WHERE destination = ?1 AND remote = ?2", remote) &&
                       forgetFile(destination, remote)) &&
           dropRemote(destination, "DELETE FROM intents WHERE destination = ?1 AND remote = ?2",
                      remote);
}

bool PublishRecord::recordLeft(
    const Destination& destination, const std::vector<std::pair<std::string, RecordedFile>>& files,
    const std::vector<std::pair<std::string, std::optional<OwnedFile>>>& owned, bool intentsDone) {
    if (files.empty() && owned.empty() && !intentsDone) {
        return true;
    }
    const auto id = idOf(destination, true);
    if (!id || !exec("BEGIN IMMEDIATE")) {
        return false;
    }
    bool done = true;
    for (std::size_t i = 0; done && i < files.size(); ++i) {
        done = recordFile(destination, files[i].first, files[i].second);
    }
    for (std::size_t i = 0; done && i < owned.size(); ++i) {
        done = writeOwned(*id, destination, owned[i].first, owned[i].second);
    }
    if (done && intentsDone) {
        done = dropIntents(*id);
    }
    if (!done) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return exec("COMMIT");
}

bool PublishRecord::recordIntents(const Destination& destination, std::uint64_t run,
                                  const std::vector<OwnershipIntent>& intents) {
    if (intents.empty()) {
        return true;
    }
    const auto id = idOf(destination, true);
    if (!id || !exec("BEGIN IMMEDIATE")) {
        return false;
    }
    for (const OwnershipIntent& intent : intents) {
        sqlite3_stmt* s = statement(
            "INSERT INTO intents(destination, remote, run, key, size) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(destination, remote) DO UPDATE SET run = excluded.run,"
            " key = excluded.key, size = excluded.size");
        bool done = s != nullptr;
        if (done) {
            sqlite3_bind_int64(s, 1, *id);
            bindBytes(s, 2, intent.remote);
            sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(run));
            sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(intent.key));
            sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(intent.size));
            // How it was ours stays in `owned` too, where only its content record said so.
            done = (step(s) || fail()) &&
                   (!intent.before || upsertOwned(*id, intent.remote, *intent.before));
        }
        if (!done) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return exec("COMMIT");
}

bool PublishRecord::settleIntents(const Destination& destination) {
    m_error.clear();
    const auto id = idOf(destination, false);
    if (!id) {
        return m_error.empty();
    }
    sqlite3_stmt* any = statement("SELECT 1 FROM intents WHERE destination = ?1 LIMIT 1");
    if (any == nullptr) {
        return false;
    }
    sqlite3_bind_int64(any, 1, *id);
    const int rc = sqlite3_step(any);
    sqlite3_reset(any);
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE || fail();  // the last run settled its own
    }
    const BegunNotes::Set begun = BegunNotes::read(BegunNotes::fileOf(folder(), destination));
    if (!exec("BEGIN IMMEDIATE")) {
        return false;
    }
    std::vector<std::pair<std::string, OwnedFile>> cutOff;
    bool done =
        rows(destination,
             "SELECT i.remote, i.run, i.key, i.size FROM intents i"
             " WHERE i.destination = ?1 AND NOT EXISTS(SELECT 1 FROM files f"
             " WHERE f.destination = i.destination AND f.remote = i.remote)",
             [&](sqlite3_stmt* s) {
                 if (begun.contains({static_cast<std::uint64_t>(sqlite3_column_int64(s, 1)),
                                     static_cast<std::uint64_t>(sqlite3_column_int64(s, 2))})) {
                     cutOff.emplace_back(
                         columnBytes(s, 0),
                         OwnedFile{static_cast<std::uint64_t>(sqlite3_column_int64(s, 3)), true});
                 }
             });
    for (std::size_t i = 0; done && i < cutOff.size(); ++i) {
        done = upsertOwned(*id, cutOff[i].first, cutOff[i].second);
    }
    if (done) {
        done = dropIntents(*id);
    }
    if (!done) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return exec("COMMIT");
}

bool PublishRecord::dropIntents(sqlite3_int64 id) {
    // A first publish leaves as many intents as files; where no other destination has any
    // (another run's), the table is emptied whole, its pages freed rather than rewritten.
    sqlite3_stmt* others = statement(
        "SELECT EXISTS(SELECT 1 FROM intents WHERE destination < ?1) OR"
        " EXISTS(SELECT 1 FROM intents WHERE destination > ?1)");
    if (others == nullptr) {
        return false;
    }
    sqlite3_bind_int64(others, 1, id);
    const int rc = sqlite3_step(others);
    const bool alone = rc == SQLITE_ROW && sqlite3_column_int(others, 0) == 0;
    sqlite3_reset(others);
    if (rc != SQLITE_ROW) {
        return fail();
    }
    sqlite3_stmt* s =
        statement(alone ? "DELETE FROM intents" : "DELETE FROM intents WHERE destination = ?1");
    if (s == nullptr) {
        return false;
    }
    if (!alone) {
        sqlite3_bind_int64(s, 1, id);
    }
    return step(s) || fail();
}

std::string PublishRecord::folder() const {
    const auto slash = m_path.rfind('/');
    return slash == std::string::npos ? std::string(".") : m_path.substr(0, slash);
}

bool PublishRecord::remotes(const Destination& destination, const char* sql,
                            const std::function<void(std::string)>& each) {
    return rows(destination, sql, [&each](sqlite3_stmt* s) { each(columnBytes(s, 0)); });
}

bool PublishRecord::rows(const Destination& destination, const char* sql,
                         const std::function<void(sqlite3_stmt*)>& each) {
    m_error.clear();
    const auto id = idOf(destination, false);
    if (!id) {
        return m_error.empty();
    }
    sqlite3_stmt* s = statement(sql);
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *id);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        each(s);
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE || fail();
}

// The SQL takes the destination's id as ?1 and the remote path as ?2. The destination's row is
// made on its first use.
bool PublishRecord::addRemote(const Destination& destination, const char* sql,
                              const std::string& remote) {
    const auto id = idOf(destination, true);
    sqlite3_stmt* s = id ? statement(sql) : nullptr;
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *id);
    bindBytes(s, 2, remote);
    return step(s) || fail();
}

// Takes the same parameters as addRemote but makes no row for the destination. Deleting a path
// that is not recorded succeeds, since SQLite reports a statement that matched nothing as done.
bool PublishRecord::dropRemote(const Destination& destination, const char* sql,
                               const std::string& remote) {
    const auto id = idOf(destination, false);
    if (!id) {
        return true;  // nothing was recorded for the destination
    }
    sqlite3_stmt* s = statement(sql);
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *id);
    bindBytes(s, 2, remote);
    return step(s) || fail();
}

bool PublishRecord::recordFile(const Destination& destination, const std::string& remote,
                               const RecordedFile& file) {
    const auto id = idOf(destination, true);
    sqlite3_stmt* s = id ? statement(
                               "INSERT INTO files(destination, remote, size, mtime_ns, hash)"
                               " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(destination, remote)"
                               " DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns,"
                               " hash = excluded.hash")
                         : nullptr;
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *id);
    bindBytes(s, 2, remote);
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(file.stamp.size));
    sqlite3_bind_int64(s, 4, file.stamp.mtimeNs);
    sqlite3_bind_blob(s, 5, file.hash.data(), static_cast<int>(file.hash.size()), SQLITE_TRANSIENT);
    if (!step(s)) {
        return fail();
    }
    sqlite3_stmt* owned = statement(
        "INSERT INTO owned(destination, remote, size, cut_off) VALUES(?1, ?2, ?3, 0)"
        " ON CONFLICT(destination, remote) DO UPDATE SET size = excluded.size, cut_off = 0");
    if (owned == nullptr) {
        return false;
    }
    sqlite3_bind_int64(owned, 1, *id);
    bindBytes(owned, 2, remote);
    sqlite3_bind_int64(owned, 3, static_cast<sqlite3_int64>(file.stamp.size));
    return step(owned) || fail();
}

bool PublishRecord::forgetFiles(const Destination& destination,
                                const std::vector<std::string>& remotes) {
    // Returns before taking the write lock when there is nothing to forget.
    if (remotes.empty()) {
        return true;
    }
    if (!exec("BEGIN IMMEDIATE")) {
        return false;
    }
    for (const std::string& remote : remotes) {
        if (!forgetFile(destination, remote)) {
            // Run directly and not through exec, so that m_error keeps the reason of the failed
            // delete even if the rollback fails.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return exec("COMMIT");
}

// One transaction for the whole list: the files are recorded together or not at all, and the cost
// of a commit is paid once. It must not be called inside another transaction, because SQLite does
// not nest BEGIN.
bool PublishRecord::recordFiles(const Destination& destination,
                                const std::vector<std::pair<std::string, RecordedFile>>& files) {
    if (!exec("BEGIN IMMEDIATE")) {
        return false;
    }
    for (const auto& [remote, file] : files) {
        if (!recordFile(destination, remote, file)) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return exec("COMMIT");
}

bool PublishRecord::recordFolder(const Destination& destination, const std::string& remote) {
    return addRemote(
        destination,
        "INSERT INTO folders(destination, remote) VALUES(?1, ?2) ON CONFLICT DO NOTHING", remote);
}

bool PublishRecord::recordFoundFolder(const Destination& destination, const std::string& remote) {
    return addRemote(
        destination,
        "INSERT INTO found_folders(destination, remote) VALUES(?1, ?2) ON CONFLICT DO NOTHING",
        remote);
}

bool PublishRecord::forgetFolder(const Destination& destination, const std::string& remote) {
    return dropRemote(destination, "DELETE FROM folders WHERE destination = ?1 AND remote = ?2",
                      remote) &&
           dropRemote(destination,
                      "DELETE FROM found_folders WHERE destination = ?1 AND remote = ?2", remote);
}

bool PublishRecord::forgetFile(const Destination& destination, const std::string& remote) {
    return dropRemote(destination, "DELETE FROM files WHERE destination = ?1 AND remote = ?2",
                      remote);
}

// The names come in no promised order, as the query sets none.
bool PublishRecord::temporaries(const Destination& destination, std::vector<std::string>& out) {
    out.clear();
    return remotes(destination, "SELECT remote FROM temporaries WHERE destination = ?1",
                   [&out](std::string remote) { out.push_back(std::move(remote)); });
}

bool PublishRecord::recordTemporary(const Destination& destination, const std::string& remote) {
    return addRemote(destination,
                     "INSERT INTO temporaries(destination, remote) VALUES(?1, ?2)"
                     " ON CONFLICT DO NOTHING",
                     remote);
}

// The trigger temporary_gone removes the partial upload recorded under the same name within the
// same statement, so no separate call is needed for it.
bool PublishRecord::forgetTemporary(const Destination& destination, const std::string& remote) {
    return dropRemote(destination, "DELETE FROM temporaries WHERE destination = ?1 AND remote = ?2",
                      remote);
}

bool PublishRecord::partials(const Destination& destination, std::vector<PartialUpload>& out) {
    out.clear();
    return rows(destination,
                "SELECT p.remote, p.target, p.size, p.mtime_ns, p.read, p.hash FROM partials p"
                " JOIN temporaries t ON t.destination = p.destination AND t.remote = p.remote"
                " WHERE p.destination = ?1",
                [&out](sqlite3_stmt* s) {
                    const auto hash =
                        ContentHash::fromBlob(sqlite3_column_blob(s, 5),
                                              static_cast<std::size_t>(sqlite3_column_bytes(s, 5)));
                    if (!hash) {
                        return;  // of no kind we know: the upload is not resumed
                    }
                    PartialUpload partial;
                    partial.temporary = columnBytes(s, 0);
                    partial.target = columnBytes(s, 1);
                    partial.stamp.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
                    partial.stamp.mtimeNs = sqlite3_column_int64(s, 3);
                    partial.read = static_cast<std::uint64_t>(sqlite3_column_int64(s, 4));
                    partial.hash = *hash;
                    out.push_back(std::move(partial));
                });
}

// The key is the temporary name, not the target. Recording again under the same name replaces the
// target, stamp, count and hash, so only the latest state of an upload is kept.
bool PublishRecord::recordPartial(const Destination& destination, const PartialUpload& partial) {
    const auto id = idOf(destination, true);
    sqlite3_stmt* s =
        id ? statement(
                 "INSERT INTO partials(destination, remote, target, size, mtime_ns, read, hash)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(destination, remote)"
                 " DO UPDATE SET target = excluded.target, size = excluded.size,"
                 " mtime_ns = excluded.mtime_ns, read = excluded.read, hash = excluded.hash")
           : nullptr;
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *id);
    bindBytes(s, 2, partial.temporary);
    bindBytes(s, 3, partial.target);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(partial.stamp.size));
    sqlite3_bind_int64(s, 5, partial.stamp.mtimeNs);
    sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(partial.read));
    sqlite3_bind_blob(s, 7, partial.hash.data(), static_cast<int>(partial.hash.size()),
                      SQLITE_TRANSIENT);
    return step(s) || fail();
}

bool PublishRecord::asides(const Destination& destination, std::vector<AsideCopy>& out) {
    out.clear();
    return rows(destination, "SELECT remote, live, size FROM asides WHERE destination = ?1",
                [&out](sqlite3_stmt* s) {
                    AsideCopy copy{columnBytes(s, 0), columnBytes(s, 1), std::nullopt};
                    if (sqlite3_column_type(s, 2) == SQLITE_INTEGER) {
                        copy.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
                    }
                    out.push_back(std::move(copy));
                });
}

bool PublishRecord::recordAside(const Destination& destination, const AsideCopy& copy) {
    const auto id = idOf(destination, true);
    sqlite3_stmt* s = id ? statement(
                               "INSERT INTO asides(destination, remote, live, size)"
                               " VALUES(?1, ?2, ?3, ?4) ON CONFLICT(destination, remote)"
                               " DO UPDATE SET live = excluded.live, size = excluded.size")
                         : nullptr;
    if (s == nullptr) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *id);
    bindBytes(s, 2, copy.aside);
    bindBytes(s, 3, copy.live);
    if (copy.size) {
        sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(*copy.size));
    } else {
        sqlite3_bind_null(s, 4);
    }
    return step(s) || fail();
}

bool PublishRecord::forgetAside(const Destination& destination, const std::string& aside) {
    return dropRemote(destination, "DELETE FROM asides WHERE destination = ?1 AND remote = ?2",
                      aside);
}

bool PublishRecord::forget(const Destination& destination) {
    m_error.clear();
    const auto id = idOf(destination, false);
    if (!id) {
        return m_error.empty();
    }
    // One transaction: the destination's files and folders go together or not at all.
    const std::string n = std::to_string(*id);
    return exec("BEGIN IMMEDIATE") &&
           exec(("DELETE FROM files WHERE destination = " + n + ";" +
                 "DELETE FROM folders WHERE destination = " + n + ";" +
                 "DELETE FROM found_folders WHERE destination = " + n + ";")
                    .c_str()) &&
           exec("COMMIT");
}

// Gives nothing on success and the error sentence otherwise. It opens the record for this one task
// and closes it on return; where no record exists yet, opening creates an empty one.
std::optional<std::string> forgetPublished(const std::string& folder,
                                           const Destination& destination) {
    std::string error;
    const auto record = PublishRecord::open(folder, error);
    if (!record) {
        return error;
    }
    if (!record->forget(destination)) {
        return record->lastError();
    }
    return std::nullopt;
}
