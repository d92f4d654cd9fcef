// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishRecord.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "publish/BegunNotes.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The two destinations differ in the third field alone, so a lookup that left it out would mix
// their entries.
const Destination kSite{"ftp.example.com", "alice", "www"};
const Destination kOther{"ftp.example.com", "alice", "www2"};

// Filling the hash with one repeated byte gives entries that are easy to tell apart without
// hashing a real file.
RecordedFile fileOf(std::uint64_t size, std::int64_t mtime, unsigned char fill) {
    RecordedFile f;
    f.stamp = {size, mtime};
    std::fill_n(f.hash.bytes.begin(), f.hash.size(), fill);
    return f;
}

// Checks the database through a read-only connection of its own, apart from the class under test.
// The rows of the answer are joined, and SQLite answers with the single row "ok" for a sound file,
// so a reported problem makes the result differ from "ok".
std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string result;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0];
            // A non-zero value would make sqlite3_exec stop after this row.
            return 0;
        },
        &result, nullptr);
    sqlite3_close(db);
    return result;
}

class PublishRecordTest : public testing::Test {
protected:
    TempDir state;
    // This is a path below the temporary folder and not yet a folder itself, so the first open()
    // has to create it.
    std::string folder = state.file("quarvel31");

    // A failed open is reported with its error text and still returned as null. The caller owns
    // the record, and letting it go out of scope closes it.
    std::unique_ptr<PublishRecord> open() {
        std::string error;
        auto record = PublishRecord::open(folder, error);
        EXPECT_TRUE(record) << error;
        return record;
    }
};

TEST_F(PublishRecordTest, KeepsFilesAndFoldersPerDestinationAcrossOpens) {
    // The lone byte e9 is not valid UTF-8, and quotes and a line feed would upset a statement put
    // together from text. The name must come back byte for byte.
    const std::string oddName = "www/caf\xe9 \"x\"\n.htm";  // bytes, not text
    {
        // The record is closed at the end of this block, so what is read afterwards has come
        // through the file and a second open.
        auto record = open();
        ASSERT_TRUE(record->recordFile(kSite, "www/a.htm", fileOf(1, 10, 1)));
        ASSERT_TRUE(record->recordFile(kSite, "www/a.htm", fileOf(2, 20, 2)));  // replaces
        ASSERT_TRUE(record->recordFile(kSite, oddName, fileOf(3, 30, 3)));
        ASSERT_TRUE(record->recordFile(kOther, "www2/a.htm", fileOf(4, 40, 4)));
        ASSERT_TRUE(record->recordFolder(kSite, "www/img"));
        // Noting a folder twice is no error and leaves one entry, as the comparison of the folders
        // below shows.
        ASSERT_TRUE(record->recordFolder(kSite, "www/img"));
        ASSERT_TRUE(record->recordFolder(kOther, "www2/img"));
    }
    auto record = open();
    RecordedFiles files;
    ASSERT_TRUE(record->files(kSite, files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files["www/a.htm"].stamp, (FileStamp{2, 20}));
    // Only the hash is compared here, so the zeros for size and time play no part; fill 2 belongs
    // to the second recording of the path.
    EXPECT_EQ(files["www/a.htm"].hash, fileOf(0, 0, 2).hash);
    EXPECT_EQ(files[oddName].stamp, (FileStamp{3, 30}));
    PublishRecord::Folders folders;
    ASSERT_TRUE(record->folders(kSite, folders));
    EXPECT_EQ(folders, PublishRecord::Folders{"www/img"});

    // Two extents of forgetting: forgetFile drops one path, while forget drops the files and the
    // folders of a whole destination and leaves the other destination's alone.
    ASSERT_TRUE(record->forgetFile(kSite, oddName));
    ASSERT_TRUE(record->forget(kOther));
    ASSERT_TRUE(record->files(kSite, files));
    // The map still held two entries from the earlier call, so a count of one also shows that
    // files() replaces what it is given and does not add to it.
    EXPECT_EQ(files.size(), 1u);
    ASSERT_TRUE(record->files(kOther, files));
    EXPECT_TRUE(files.empty());
    ASSERT_TRUE(record->folders(kOther, folders));
    EXPECT_TRUE(folders.empty());
    ASSERT_TRUE(record->folders(kSite, folders));
    EXPECT_EQ(folders.size(), 1u);
    // A destination without entries is a success with an empty result, which keeps it apart from a
    // failed read.
    ASSERT_TRUE(record->files({"never", "published", "to"}, files));
    EXPECT_TRUE(files.empty());

    struct stat info {};
    ASSERT_EQ(::stat(record->path().c_str(), &info), 0);
    // The mask drops the file type bits. The record is open to its owner alone: 0600 for the file
    // and 0700 for the folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A record written before partial uploads were kept gains their table when it is opened,
// and keeps its version so that the earlier program still opens it. A partial upload is
// known only while its temporary name is, and noting it again replaces it.
TEST_F(PublishRecordTest, PartialUploadsLastAsLongAsTheirTemporaryNames) {
    {
        auto record = open();
        ASSERT_TRUE(record->recordFile(kSite, "www/a.htm", fileOf(1, 10, 1)));
    }
    sqlite3* db = nullptr;
    // Goes past the class to take the table and its trigger out of the file. The record was closed
    // by the block above, and the next open() has to put both back for the rest of the test to
    // work.
    ASSERT_EQ(sqlite3_open((folder + "/published.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER temporary_gone; DROP TABLE partials", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto record = open();
    PartialUpload partial{"www/.big.quarvel-1.tmp", "www/big", {100, 7}, 40, fileOf(0, 0, 9).hash};
    std::vector<PartialUpload> partials;
    ASSERT_TRUE(record->recordTemporary(kSite, partial.temporary));
    ASSERT_TRUE(record->recordPartial(kSite, partial));
    // The same temporary name with 80 bytes read in place of 40: one entry must remain, holding
    // the later number.
    partial.read = 80;
    ASSERT_TRUE(record->recordPartial(kSite, partial));
    // Of a name no longer noted: not given back.
    ASSERT_TRUE(record->recordPartial(kSite, {"www/.gone.tmp", "www/gone", {1, 1}, 1, {}}));
    ASSERT_TRUE(record->partials(kSite, partials));
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(partials[0].target, "www/big");
    EXPECT_EQ(partials[0].stamp, (FileStamp{100, 7}));
    EXPECT_EQ(partials[0].read, 80u);
    EXPECT_EQ(partials[0].hash, partial.hash);
    ASSERT_TRUE(record->partials(kOther, partials));
    EXPECT_TRUE(partials.empty());

    // Forgetting the name must remove its partial upload for good. If that were merely hidden,
    // noting the name again would bring the old 80 bytes back.
    ASSERT_TRUE(record->forgetTemporary(kSite, partial.temporary));
    ASSERT_TRUE(record->recordTemporary(kSite, partial.temporary));
    ASSERT_TRUE(record->partials(kSite, partials));
    EXPECT_TRUE(partials.empty());
    EXPECT_EQ(integrity(record->path()), "ok");
}

// Which files are ours is a fact apart from their content: forgetting the content before
// an overwrite keeps the file ours. A record an earlier program wrote (content alone, no
// table of ownership) makes every recorded file ours as sent; its version stays, so that
// the earlier program still opens it, and the files it records later are ours too.
TEST_F(PublishRecordTest, OwnershipOutlivesTheContentAndEarlierRecordsAreRead) {
    {
        auto record = open();
        ASSERT_TRUE(record->recordFile(kSite, "www/a.htm", fileOf(5, 10, 1)));
        ASSERT_TRUE(record->recordFolder(kSite, "www/img"));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/published.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "DROP TABLE owned; DROP TABLE found_folders", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    auto record = open();
    OwnedFiles owned;
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned, (OwnedFiles{{"www/a.htm", {5, false}}}));

    // About to be overwritten: the content goes, the file stays ours as cut off.
    ASSERT_TRUE(record->forgetFile(kSite, "www/a.htm"));
    ASSERT_TRUE(record->recordOwned(
        kSite, {{"www/a.htm", OwnedFile{9, true}}, {"www/new.htm", OwnedFile{3, true}}}));
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned, (OwnedFiles{{"www/a.htm", {9, true}}, {"www/new.htm", {3, true}}}));
    // Confirmed: ours as sent. Removed: neither content nor ownership.
    ASSERT_TRUE(record->recordFile(kSite, "www/new.htm", fileOf(3, 30, 3)));
    ASSERT_TRUE(record->recordOwned(kSite, {{"www/a.htm", std::nullopt}}));
    ASSERT_TRUE(record->forget(kSite));  // the Forget command: content and folders only
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned, (OwnedFiles{{"www/new.htm", {3, false}}}));

    // The earlier program's own way of recording a file still counts.
    ASSERT_EQ(sqlite3_open((folder + "/published.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO files(destination, remote, size, mtime_ns, hash) SELECT"
                           " id, X'7777772F6F6C642E68746D', 7, 1, X'00' FROM destinations",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int version = -1;
    sqlite3_exec(
        db, "PRAGMA user_version",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        },
        &version, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(version, 1);
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned.at("www/old.htm"), (OwnedFile{7, false}));

    // Folders our MKD made and folders found there are told apart.
    ASSERT_TRUE(record->recordFolder(kSite, "www/img"));
    ASSERT_TRUE(record->recordFoundFolder(kSite, "www"));
    PublishRecord::Folders made, found;
    ASSERT_TRUE(record->folders(kSite, made));
    ASSERT_TRUE(record->foundFolders(kSite, found));
    EXPECT_EQ(made, PublishRecord::Folders{"www/img"});
    EXPECT_EQ(found, PublishRecord::Folders{"www"});
    EXPECT_EQ(integrity(record->path()), "ok");
}

// A run's intents: a path is ours as cut off once its upload's note is there, and a content
// record confirmed after says more; a path without a note (another run's note, a note cut
// short) is as before the run. Readers see that before it is settled; settling one
// destination writes it down and leaves another's intents alone.
TEST_F(PublishRecordTest, IntentsMakeOnlyBegunPathsOurs) {
    constexpr std::uint64_t kRun = 0x1234'5678'9abc'def0;
    auto record = open();
    ASSERT_TRUE(record->recordFile(kSite, "www/a.htm", fileOf(5, 50, 5)));
    ASSERT_TRUE(record->recordIntents(kSite, kRun,
                                      {{"www/a.htm", 0, 9, OwnedFile{5, false}},
                                       {"www/b.htm", 1, 4, std::nullopt},
                                       {"www/c.htm", 2, 6, std::nullopt},
                                       {"www/d.htm", 3, 7, std::nullopt},
                                       {"www/e.htm", 4, 8, std::nullopt}}));
    ASSERT_TRUE(record->recordIntents(kOther, kRun, {{"www2/x.htm", 0, 3, std::nullopt}}));
    ASSERT_TRUE(record->forgetFile(kSite, "www/a.htm"));  // about to be sent again
    const std::string notes = BegunNotes::fileOf(folder, kSite);
    {
        BegunNotes begun(notes, kRun, 5);
        ASSERT_TRUE(begun.note(1));
        ASSERT_TRUE(begun.note(2));
        EXPECT_FALSE(begun.note(5));  // no such upload
        ASSERT_TRUE(BegunNotes(BegunNotes::fileOf(folder, kOther), kRun, 1).note(0));
    }
    {
        // Another run's note of upload 3, and a note of upload 4 cut short.
        const int fd = ::open(notes.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        unsigned char bytes[24] = {};
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>((kRun + 1) >> (8 * i));
            bytes[16 + i] = static_cast<unsigned char>(kRun >> (8 * i));
        }
        bytes[8] = 3;
        ASSERT_EQ(::write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
        ::close(fd);
    }
    ASSERT_TRUE(record->recordFile(kSite, "www/c.htm", fileOf(6, 60, 6)));

    const OwnedFiles expected{
        {"www/a.htm", {5, false}}, {"www/b.htm", {4, true}}, {"www/c.htm", {6, false}}};
    OwnedFiles owned;
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned, expected);
    std::string error;
    auto reader = PublishRecord::open(folder, error, true);
    ASSERT_TRUE(reader) << error;
    ASSERT_TRUE(reader->owned(kSite, owned));
    EXPECT_EQ(owned, expected);

    ASSERT_TRUE(record->settleIntents(kSite));
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned, expected);
    ASSERT_TRUE(record->settleIntents(kSite));  // nothing left to settle
    // The notes stay for the next run, and name none of its uploads.
    ASSERT_TRUE(record->recordIntents(kSite, kRun + 7, {{"www/d.htm", 1, 7, std::nullopt}}));
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned, expected);
    ASSERT_TRUE(record->settleIntents(kSite));
    record = open();
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned, expected);
    ASSERT_TRUE(record->owned(kOther, owned));
    EXPECT_EQ(owned, (OwnedFiles{{"www2/x.htm", {3, true}}}));
    EXPECT_EQ(integrity(record->path()), "ok");
}

// Opened only to read (a dry run), a record that is not there is not made, nor its folder.
TEST_F(PublishRecordTest, ReadOnlyMakesNothing) {
    std::string error = "unset";
    EXPECT_FALSE(PublishRecord::open(folder, error, true));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(folder));
    {
        auto record = open();
        ASSERT_TRUE(record->recordFile(kSite, "www/a.htm", fileOf(5, 10, 1)));
    }
    const std::string before = readBytes(folder + "/published.sqlite");
    auto record = PublishRecord::open(folder, error, true);
    ASSERT_TRUE(record) << error;
    OwnedFiles owned;
    ASSERT_TRUE(record->owned(kSite, owned));
    EXPECT_EQ(owned.size(), 1u);
    EXPECT_FALSE(record->recordFile(kSite, "www/b.htm", fileOf(1, 1, 1)));
    record.reset();
    EXPECT_EQ(readBytes(folder + "/published.sqlite"), before);
}

// Each thread opens a record of its own on a folder that does not exist yet, so creating the
// record is contended as well as writing to it.
TEST_F(PublishRecordTest, WritersAtOnceAllSucceedAndTheRecordStaysWhole) {
    constexpr int kWriters = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::string error;
            auto record = PublishRecord::open(folder, error);
            if (!record) {
                ADD_FAILURE() << error;
                ++failures;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                // The same paths from every writer, and some of each writer's own.
                const std::string path =
                    i % 2 ? "www/" + std::to_string(i) : "own/" + std::to_string(i * 100 + w);
                if (!record->recordFile(kSite, path, fileOf(i, w, static_cast<unsigned char>(w))) ||
                    (i % 50 == 0 && !record->recordFolder(kSite, "www/" + std::to_string(i)))) {
                    ADD_FAILURE() << record->lastError();
                    ++failures;
                }
            }
        });
    }
    for (auto& t : writers) {
        // The count of failures is final, and the record complete, once all writers have ended.
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    auto record = open();
    RecordedFiles files;
    ASSERT_TRUE(record->files(kSite, files));
    // Half of the 300 rounds use shared paths and half use own ones: 150 + 150 * 4 = 750 files.
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kEach / 2 + kEach / 2 * kWriters));
    EXPECT_EQ(integrity(record->path()), "ok");
}

TEST_F(PublishRecordTest, ARecordItCannotUseIsReportedNotTouched) {
    struct Row {
        const char* name;
        // Writes the unusable file at the given path before the open; the last row does nothing
        // here, as its obstacle is set up in the loop.
        std::function<void(const std::string& path)> spoil;
        // A part of the expected error text, looked up with find, so the words around it may
        // change.
        const char* said;
    };
    const Row rows[] = {
        {"not a database", [](const std::string& p) { writeBytes(p, std::string(4096, 'x')); },
         "could not be used"},
        {"from a later version",
         [](const std::string& p) {
             // A valid database whose version number is far ahead, so the refusal has to come from
             // the version and not from damage.
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "later version"},
        {"folder in the way", [](const std::string&) {}, "could not be opened"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string where = dir.file("quarvel31");
        fs::create_directories(where);
        const std::string path = where + "/published.sqlite";
        if (std::string(row.name) == "folder in the way") {
            // The folder is placed below a regular file, where it cannot be created. The variable
            // path keeps its old value, at which nothing exists, so the byte comparison is skipped
            // for this row.
            writeBytes(dir.file("file"), "");
            where = dir.file("file") + "/quarvel31";
        } else {
            row.spoil(path);
        }
        // Taken before the open, so that a repair, an upgrade or a rewrite by the open would show
        // as a difference.
        const std::string before = fs::exists(path) ? readBytes(path) : "";
        std::string error;
        EXPECT_FALSE(PublishRecord::open(where, error));
        EXPECT_NE(error.find(row.said), std::string::npos) << error;
        if (fs::exists(path)) {
            EXPECT_EQ(readBytes(path), before);
        }
    }
}

TEST(PublishRecordFolder, IsTheXdgStateHomeOrItsDefault) {
    const char* old = std::getenv("XDG_STATE_HOME");
    // The text is copied because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(PublishRecord::defaultFolder(), "/srv/state/quarvel31");
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
    // The part before this ending depends on who runs the test, so only the ending is compared.
    EXPECT_TRUE(PublishRecord::defaultFolder().ends_with("/.local/state/quarvel31"));
    // A variable that was not set before is removed again, since an empty one would be a different
    // state from an absent one.
    if (saved) {
        ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace
