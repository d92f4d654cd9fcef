// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/SessionFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <vector>

#include "platform/CException.h"
#include "platform/TextFile.h"
#include "tests/support/FifoWatchdog.h"
#include "tests/support/PathListEntries.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Everything a session file carries.
struct Stored {
    std::string serverName, userName, password;
    int savePassword = 0;
    std::string localPath, publishDirectory, logFilePath;
    int resetLog = 0;
    // Entries in the order the list gives them, so comparing two values checks the sorting as
    // well.
    std::vector<std::string> available, publish;

    // The defaulted comparison takes in a newly added field by itself; stored() and PrintTo() have
    // to be extended by hand.
    bool operator==(const Stored&) const = default;
};

// The initialisers are positional and must follow the field order of Stored. The transcript, the
// session path and the modified flag are left out because reading a file does not touch them.
Stored stored(const SessionState& s) {
    return {s.serverName,          s.userName,  s.password,
            s.savePassword,        s.localPath, s.publishDirectory,
            s.logFilePath,         s.resetLog,  entries(s.availableList),
            entries(s.publishList)};
}

// GoogleTest finds this by argument-dependent lookup. Going through PrintToString escapes control
// characters, so a stray CR or a high byte is visible in a failure message.
void PrintTo(const Stored& s, std::ostream* os) {
    *os << testing::PrintToString(std::vector<std::string>{
               s.serverName, s.userName, s.password, std::to_string(s.savePassword), s.localPath,
               s.publishDirectory, s.logFilePath, std::to_string(s.resetLog)})
        << " available " << testing::PrintToString(s.available) << " publish "
        << testing::PrintToString(s.publish);
}

// Leaves savePassword at its default, so a save of this session writes the marker in place of the
// password. Tests that want the password in the file set the flag themselves.
SessionState fullSession() {
    SessionState s;
    s.serverName = "ftp.example.com";
    s.userName = "webmaster";
    s.password = "s3cret pass";
    s.localPath = "C:\\web\\new.htm";
    s.publishDirectory = "/public_html";
    s.logFilePath = "C:\\logs\\publish.log";
    s.resetLog = 1;
    // Added out of order, and two entries differ only in case. The list sorts without regard to
    // case and keeps equal names in the order they were added, so the file has A.htm, a.htm,
    // b.htm.
    for (const char* e : {"c:\\web\\b.htm", "C:\\WEB\\A.htm", "c:\\web\\a.htm"}) {
        s.availableList.add(e);
    }
    // The byte E9 is not valid UTF-8 on its own, so this entry also shows that names are written
    // without conversion.
    for (const char* e : {"C:\\web\\index.htm", "C:\\web\\caf\xe9.gif"}) {
        s.publishList.add(e);
    }
    return s;
}

// Written by hand: the file for fullSession() without the password.
const std::string fullSessionBytes =
    "ftp.example.com\r\n"
    "webmaster\r\n"
    "PASSWORD NOT SAVED\r\n"
    "C:\\web\\new.htm\r\n"
    "/public_html\r\n"
    "C:\\logs\\publish.log\r\n"
    "TRUE\r\n"
    "WEB_FILE_HEADER\r\n"
    "C:\\WEB\\A.htm\r\n"
    "c:\\web\\a.htm\r\n"
    "c:\\web\\b.htm\r\n"
    "PUBLISH_LIST_HEADER\r\n"
    "C:\\web\\caf\xe9.gif\r\n"
    "C:\\web\\index.htm\r\n";

class SessionFileTest : public testing::Test {
protected:
    TempDir dir;
    // Declared after dir because its path comes from there. The keys folder does not appear until
    // a password has to be protected; tests that count the files in dir rely on that.
    PasswordProtector protector{dir.file("keys")};

    // Reads into a new session, so a field the bytes do not reach shows its default or what the
    // reader sets for it. A failed read is reported, but the test goes on.
    Stored readFile(const std::string& bytes) {
        writeBytes(dir.file("in.wu"), bytes);
        SessionState s;
        EXPECT_TRUE(readSessionFile(s, dir.file("in.wu"), protector));
        return stored(s);
    }
};

// One input file and the session it must give. The name also becomes part of the test's name.
struct ReadCase {
    const char* name;
    std::string bytes;
    Stored expected;
};

// Prints the name alone, since some rows hold control characters and hundreds of bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// A row's name as a test name: letters and digits, the rest as underscores.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
    // GoogleTest needs names that are unique within a suite, so two rows must still differ after
    // the replacement. For example, "write after 40 bytes" becomes write_after_40_bytes.
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 7F may have.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

const std::string head = "srv\r\nusr\r\nPASSWORD NOT SAVED\r\nlocal\r\n/dir\r\nlog\r\nFALSE\r\n";
// What head reads as, with both lists empty. It also has to be initialised before readCases,
// because withLists() copies it there.
const Stored headValues{"srv", "usr", "", 0, "local", "/dir", "log", 0, {}, {}};

// The lists are expected in sorted order, not in the order of the file: entries b, A, b, a are
// given here as A, a, b, b.
Stored withLists(std::vector<std::string> available, std::vector<std::string> publish) {
    Stored s = headValues;
    s.available = std::move(available);
    s.publish = std::move(publish);
    return s;
}

const std::vector<ReadCase> readCases = {
    {"empty file", "", {"", "", "", 1, "", "", "", 0, {}, {}}},
    {"two-line file: empty password with savePassword set",
     "srv\r\nusr\r\n",
     {"srv", "usr", "", 1, "", "", "", 0, {}, {}}},
    {"seven-line file: values, no entries",
     "srv\r\nusr\r\nPASSWORD NOT SAVED\r\nlocal\r\n/dir\r\nlog\r\nTRUE\r\n",
     {"srv", "usr", "", 0, "local", "/dir", "log", 1, {}, {}}},
    {"plain password line is the password",
     "srv\r\nusr\r\nhunter2\r\n",
     {"srv", "usr", "hunter2", 1, "", "", "", 0, {}, {}}},
    {"password marker compared exactly",
     "srv\r\nusr\r\nPASSWORD NOT SAVED \r\n",
     {"srv", "usr", "PASSWORD NOT SAVED ", 1, "", "", "", 0, {}, {}}},
    {"markers on lines 1 to 7 are values",
     "WEB_FILE_HEADER\r\nPUBLISH_LIST_HEADER\r\nWEB_FILE_HEADER\r\nFALSE\r\nTRUE\r\n"
     "PASSWORD NOT SAVED\r\nTRUE\r\nWEB_FILE_HEADER\r\na\r\n",
     {"WEB_FILE_HEADER",
      "PUBLISH_LIST_HEADER",
      "WEB_FILE_HEADER",
      1,
      "FALSE",
      "TRUE",
      "PASSWORD NOT SAVED",
      1,
      {"a"},
      {}}},
    {"line 7 \"true\"",
     "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ntrue\r\n",
     {"a", "b", "c", 1, "d", "e", "f", 0, {}, {}}},
    {"line 7 \"TRUE \"",
     "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\nTRUE \r\n",
     {"a", "b", "c", 1, "d", "e", "f", 0, {}, {}}},
    {"line 8 with a trailing blank: no entries", head + "WEB_FILE_HEADER \r\nx\r\n", headValues},
    {"line 8 anything else: no entries",
     head + "web_file_header\r\nx\r\nPUBLISH_LIST_HEADER\r\ny\r\n", headValues},
    {"both sections, entries sorted, duplicates kept",
     head + "WEB_FILE_HEADER\r\nb\r\nA\r\nb\r\na\r\nPUBLISH_LIST_HEADER\r\nz\r\nY\r\n",
     withLists({"A", "a", "b", "b"}, {"Y", "z"})},
    {"line 8 PUBLISH_LIST_HEADER: every later line is a publish entry",
     head + "PUBLISH_LIST_HEADER\r\nb\r\nWEB_FILE_HEADER\r\nPUBLISH_LIST_HEADER\r\na\r\n",
     withLists({}, {"a", "b", "PUBLISH_LIST_HEADER", "WEB_FILE_HEADER"})},
    {"available section without publish header",
     head + "WEB_FILE_HEADER\r\nb\r\nWEB_FILE_HEADER\r\na\r\n",
     withLists({"a", "b", "WEB_FILE_HEADER"}, {})},
    {"blank lines are empty entries; the final line end adds none",
     head + "WEB_FILE_HEADER\r\n\r\na\r\nPUBLISH_LIST_HEADER\r\n\r\n\r\n",
     withLists({"", "a"}, {"", ""})},
    {"last line without line end", head + "WEB_FILE_HEADER\r\na\r\nPUBLISH_LIST_HEADER\r\nlast",
     withLists({"a"}, {"last"})},
    {"bare LF line ends",
     "srv\nusr\nPASSWORD NOT SAVED\nlocal\n/dir\nlog\nFALSE\nWEB_FILE_HEADER\na\n"
     "PUBLISH_LIST_HEADER\r\nb\n",
     withLists({"a"}, {"b"})},
    {"a lone CR stays in the line",
     head + "WEB_FILE_HEADER\r\na\rb\r\nc\r\r\nPUBLISH_LIST_HEADER\r\nend\r",
     withLists({"a\rb", "c\r"}, {"end\r"})},
    {"Ctrl-Z ends the file",
     head + "WEB_FILE_HEADER\r\na\r\nb\x1A\r\nc\r\nPUBLISH_LIST_HEADER\r\nd\r\n",
     withLists({"a", "b"}, {})},
    {"Ctrl-Z early: the lines after it are missing",
     "srv\r\nu\x1Asr\r\nx\r\n",
     {"srv", "u", "", 1, "", "", "", 0, {}, {}}},
    {"an entry of 300 characters", head + "WEB_FILE_HEADER\r\n" + std::string(300, 'p') + "\r\n",
     withLists({std::string(300, 'p')}, {})},
    {"bytes kept as they are",
     "caf\xe9\x80\xff\r\n\xef\xbb\xbfu\r\n\tp\x01\r\n",
     {"caf\xe9\x80\xff", "\xef\xbb\xbfu", "\tp\x01", 1, "", "", "", 0, {}, {}}},
    {"a file that is not a session file",
     "# Notes\r\n\r\nSome text.\r\nMore text\r\n- a\r\n- b\r\n- c\r\nend of notes\r\nx\r\n",
     {"# Notes", "", "Some text.", 1, "More text", "- a", "- b", 0, {}, {}}},
};

class ReadSessionFileTest : public SessionFileTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSessionFileTest, Reads) {
    EXPECT_EQ(readFile(GetParam().bytes), GetParam().expected);
}

// The last argument builds each test's name from its row, so a failure names the case instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSessionFileTest, testing::ValuesIn(readCases),
                         rowName<ReadCase>);

TEST_F(SessionFileTest, ReaderAddsToTheListsAndLeavesTheRestAlone) {
    SessionState s;
    // Differs only in case from the file's M. Both must remain, with the earlier m first, which
    // shows that reading neither clears the list nor drops duplicates.
    s.availableList.add("m");
    s.publishList.add("B");
    s.transcript = "old run\r\n";
    s.sessionPath = "/x/old.wu";
    s.modified = 1;
    writeBytes(dir.file("in.wu"),
               head + "WEB_FILE_HEADER\r\nM\r\na\r\nPUBLISH_LIST_HEADER\r\nb\r\n");
    ASSERT_TRUE(readSessionFile(s, dir.file("in.wu"), protector));
    EXPECT_EQ(entries(s.availableList), (std::vector<std::string>{"a", "m", "M"}));
    EXPECT_EQ(entries(s.publishList), (std::vector<std::string>{"B", "b"}));
    EXPECT_EQ(s.transcript, "old run\r\n");
    EXPECT_EQ(s.sessionPath, "/x/old.wu");
    EXPECT_EQ(s.modified, 1);
}

TEST_F(SessionFileTest, FileThatCannotBeOpenedLeavesTheSessionUnchanged) {
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader without a guard
    // would hang here.
    ASSERT_EQ(::mkfifo(dir.file("fifo.wu").c_str(), 0600), 0);
    // Were the open to wait for a writer, this one comes after a while, and says so.
    const FifoWatchdog watchdog(dir.file("fifo.wu"));
    // Starts from a filled session, so that a field cleared before the open failed would show up
    // in the comparison.
    SessionState s = fullSession();
    const Stored before = stored(s);
    EXPECT_FALSE(readSessionFile(s, dir.file("missing.wu"), protector));
    EXPECT_FALSE(readSessionFile(s, dir.path().string(), protector));  // a folder
    EXPECT_FALSE(readSessionFile(s, "", protector));
    EXPECT_FALSE(readSessionFile(s, dir.file("fifo.wu"), protector));  // nobody writes to it
    EXPECT_FALSE(readSessionFile(s, "/dev/zero", protector));          // it never ends
    EXPECT_EQ(stored(s), before);
    EXPECT_FALSE(watchdog.fired()) << "the open of the FIFO waited for a writer";
}

// Too large a file raises an exception, unlike a file that cannot be opened, for which the reader
// returns false.
TEST_F(SessionFileTest, AFileLargerThanTheLimitIsRefusedUnread) {
    // Sparse: a valid start, then zeros up to one byte past the limit.
    writeBytes(dir.file("huge.wu"), fullSessionBytes);
    fs::resize_file(dir.file("huge.wu"), kMaxTextFileSize + 1);
    SessionState s;
    // The file's first line is ftp.example.com, so this value would be overwritten if even one
    // line were taken over.
    s.serverName = "kept";
    try {
        readSessionFile(s, dir.file("huge.wu"), protector);
        ADD_FAILURE() << "no error raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.description(),
                  "An unknown error occurred while accessing " + dir.file("huge.wu") + ".");
    }
    EXPECT_EQ(s.serverName, "kept");
}

TEST_F(SessionFileTest, WritesAFullSessionByteForByte) {
    // Compared with bytes written by hand and not read back, because a mistake shared by writer
    // and reader would cancel out in a round trip.
    ASSERT_TRUE(writeSessionFile(fullSession(), dir.file("out.wu"), protector));
    EXPECT_EQ(readBytes(dir.file("out.wu")), fullSessionBytes);
}

TEST_F(SessionFileTest, EmptySessionIsNineLines) {
    // Seven value lines and two headers. Empty values still take up a line, since the reader tells
    // them apart by position.
    ASSERT_TRUE(writeSessionFile(SessionState{}, dir.file("out.wu"), protector));
    EXPECT_EQ(readBytes(dir.file("out.wu")),
              "\r\n\r\nPASSWORD NOT SAVED\r\n\r\n\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\n"
              "PUBLISH_LIST_HEADER\r\n");
}

// However such an entry got into a list, the file read back holds only what the user
// chose: no piece of it as an entry, no header moving the private files into the publish
// list, every value on its own line.
TEST_F(SessionFileTest, EntriesAndValuesWithALineBreakAreNeverWritten) {
    SessionState s = fullSession();
    s.availableList.clear();
    s.publishList.clear();
    // Written as it stands, the first entry would put PUBLISH_LIST_HEADER on a line of its own,
    // and the private files sorted after it would be read back as publish entries.
    s.availableList.addAll({"/site/a\nPUBLISH_LIST_HEADER", "/site/private-draft.htm",
                            "/site/zz-passwords.txt", "/site/b\r\nWEB_FILE_HEADER"});
    s.publishList.add("/site/index.htm");
    // A lone CR is enough to drop an entry on saving, although the reader accepts one inside a
    // line.
    s.publishList.add("/site/c\rd");
    s.localPath = "/site/x\nTRUE";
    ASSERT_TRUE(writeSessionFile(s, dir.file("out.wu"), protector));
    // Starts from what the session holds and takes away what the writer must drop: the entries
    // with a break go entirely, the value with a break becomes an empty line.
    Stored expected = stored(s);
    expected.localPath.clear();
    expected.password.clear();  // not saved
    expected.available = {"/site/private-draft.htm", "/site/zz-passwords.txt"};
    expected.publish = {"/site/index.htm"};
    EXPECT_EQ(readFile(readBytes(dir.file("out.wu"))), expected);
}

TEST_F(SessionFileTest, WritingOverALongerFileLeavesNoTrace) {
    // Far longer than the new content, so writing over it without shortening it would leave x
    // bytes at the end.
    writeBytes(dir.file("out.wu"), std::string(100000, 'x'));
    ASSERT_TRUE(writeSessionFile(fullSession(), dir.file("out.wu"), protector));
    EXPECT_EQ(readBytes(dir.file("out.wu")), fullSessionBytes);
    // One directory entry means that no temporary file was left and that no key folder was made
    // for a password that is not saved.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SessionFileTest, RoundTripWithProtectedPassword) {
    SessionState s = fullSession();
    s.savePassword = 1;
    ASSERT_TRUE(writeSessionFile(s, dir.file("out.wu"), protector));
    const std::string bytes = readBytes(dir.file("out.wu"));
    EXPECT_EQ(bytes.find(s.password), std::string::npos);
    EXPECT_EQ(bytes.find("PASSWORD NOT SAVED"), std::string::npos);
    EXPECT_EQ(readFile(bytes), stored(s));

    // readFile() returns just the values, so the file is read once more to look at the flag in the
    // result.
    SessionState same;
    EXPECT_FALSE(readSessionFile(same, dir.file("out.wu"), protector).passwordUnreadable);

    // Another user (another key) reads the rest and gets an empty password, and is told.
    PasswordProtector otherUser(dir.file("other-keys"));
    SessionState other;
    // The read as a whole succeeds. Only the password is lost, and savePassword stays 1, as the
    // expected value below shows.
    const SessionFileRead read = readSessionFile(other, dir.file("out.wu"), otherUser);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read.passwordUnreadable);
    Stored expected = stored(s);
    expected.password.clear();
    EXPECT_EQ(stored(other), expected);

    // A password not saved, or saved in plain text, is no password lost.
    for (const std::string line3 : {"PASSWORD NOT SAVED", "plain", ""}) {
        writeBytes(dir.file("other.wu"), "srv\r\nusr\r\n" + line3 + "\r\n");
        SessionState plain;
        EXPECT_FALSE(readSessionFile(plain, dir.file("other.wu"), otherUser).passwordUnreadable)
            << line3;
    }
}

TEST_F(SessionFileTest, MissingFolderReturnsFalseAndWritesNothing) {
    // The writer does not create missing folders; the last check makes sure that not even the
    // first of them appeared.
    EXPECT_FALSE(writeSessionFile(fullSession(), dir.file("no/such/folder/s.wu"), protector));
    EXPECT_FALSE(writeSessionFile(fullSession(), dir.path().string(), protector));  // a folder
    EXPECT_FALSE(writeSessionFile(fullSession(), "", protector));
    EXPECT_FALSE(fs::exists(dir.file("no")));
}

TEST_F(SessionFileTest, ReadOnlyPlacesReturnFalse) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes through any permission";
    }
    fs::create_directory(dir.file("locked"));
    // Read and search without write: the folder can be entered, but no file can be created in it.
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(writeSessionFile(fullSession(), dir.file("locked/s.wu"), protector));
    writeBytes(dir.file("ro.wu"), "old");
    // The folder itself stays writable, so a temporary file renamed over this one would succeed.
    // The save has to respect the permission of the file it replaces.
    fs::permissions(dir.file("ro.wu"), fs::perms::owner_read);
    EXPECT_FALSE(writeSessionFile(fullSession(), dir.file("ro.wu"), protector));
    EXPECT_EQ(readBytes(dir.file("ro.wu")), "old");
}

TEST_F(SessionFileTest, SaveKeepsPermissionsAndFollowsLinks) {
    writeBytes(dir.file("kept.wu"), "old");
    ::chmod(dir.file("kept.wu").c_str(), 0640);
    // The link's target is relative to the link's own folder. A rename onto the link's path would
    // replace the link and leave kept.wu old, so the save has to work on the file behind it.
    fs::create_symlink("kept.wu", dir.file("link.wu"));
    ASSERT_TRUE(writeSessionFile(fullSession(), dir.file("link.wu"), protector));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.wu")));
    EXPECT_EQ(readBytes(dir.file("kept.wu")), fullSessionBytes);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("kept.wu").c_str(), &info), 0);
    // The mask includes the set-id and sticky bits. An existing file keeps its 0640 and does not
    // get the 0600 of a new one.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A new file may hold the password: only its owner may read or change it, also under
    // a umask that would leave it open to everyone.
    for (const mode_t umask : {0000, 0022, 0277}) {
        SCOPED_TRACE(umask);
        // A name of its own for each mask keeps the file new each time. The number is printed in
        // decimal, so 0022 gives new-18.wu.
        const std::string path = dir.file("new-" + std::to_string(umask) + ".wu");
        // The umask belongs to the whole process. It is put back before the assertions, because a
        // failing ASSERT returns from the test at once.
        const mode_t mask = ::umask(umask);
        const bool saved = writeSessionFile(fullSession(), path, protector);
        ::umask(mask);
        ASSERT_TRUE(saved);
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Under 0277 a file created with 0600 would come out as 0400, so the mode cannot be left
        // to the creating call alone.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

// One system call of the save or the read fails with an error.
class FailingIo : public FileIo {
public:
    enum class Step { Write, Fsync, Close, Rename, Read };
    // The step that is to fail, and for Write and Read the number of bytes let through before it
    // does.
    FailingIo(Step step, std::size_t allowed = 0) : m_step(step), m_allowed(allowed) {}

    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (m_step != Step::Write) {
            return FileIo::write(fd, data, size);
        }
        // Once the allowance is used up, this and later writes fail as on a full disk.
        if (m_allowed == 0) {
            errno = ENOSPC;
            return -1;
        }
        // Gives a short write first. With 40 allowed, a write of 200 bytes returns 40 and the next
        // one fails, so the caller's handling of partial writes is tested too.
        const ssize_t n = FileIo::write(fd, data, std::min(size, m_allowed));
        m_allowed -= static_cast<std::size_t>(n);
        return n;
    }
    int fsync(int fd) override { return m_step == Step::Fsync ? fail(EIO) : FileIo::fsync(fd); }
    int close(int fd) override {
        // The descriptor is really closed before the error is reported, so the test does not leak
        // it.
        const int result = FileIo::close(fd);
        return m_step == Step::Close ? fail(EIO) : result;
    }
    int rename(const char* from, const char* to) override {
        // The real rename is skipped, so the old file is still in place when the caller sees the
        // error.
        return m_step == Step::Rename ? fail(EXDEV) : FileIo::rename(from, to);
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        // For the Read step, data comes through until the allowance is used up, then each read
        // fails with EIO.
        if (m_step != Step::Read || m_allowed > 0) {
            const ssize_t n = FileIo::read(fd, buffer, std::min(size, m_allowed));
            m_allowed -= static_cast<std::size_t>(n);
            return n;
        }
        return fail(EIO);
    }

private:
    // Reports an error the way a system call does, through errno and a result of -1.
    static int fail(int error) {
        errno = error;
        return -1;
    }
    Step m_step;
    // Counts down with the bytes transferred.
    std::size_t m_allowed;
};

// One point at which a save fails. The byte count matters for the Write step and is 0 for the
// others.
struct FailCase {
    const char* name;
    FailingIo::Step step;
    std::size_t allowed;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedSaveTest : public SessionFileTest, public testing::WithParamInterface<FailCase> {};

// A save writes a temporary file, syncs and closes it, and renames it over the old one. Whichever
// step fails, the old content must survive and the caller gets the same message, whatever the
// errno was.
TEST_P(FailedSaveTest, LeavesTheOldFileWholeAndRaisesDiskFull) {
    const std::string old = "old session\r\nkept\r\n";
    writeBytes(dir.file("s.wu"), old);
    FailingIo io(GetParam().step, GetParam().allowed);
    try {
        // There is no folder named sub, so the path works only if it is simplified before use. The
        // message must show the simplified path as well.
        writeSessionFile(fullSession(), dir.file("sub/../s.wu"), protector, io);
        ADD_FAILURE() << "no error raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.description(), "Disk full while accessing " + dir.file("s.wu") + ".");
    }
    EXPECT_EQ(readBytes(dir.file("s.wu")), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the temporary file is removed";
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedSaveTest,
                         testing::Values(FailCase{"first write", FailingIo::Step::Write, 0},
                                         FailCase{"write after 40 bytes", FailingIo::Step::Write,
                                                  40},
                                         FailCase{"fsync", FailingIo::Step::Fsync, 0},
                                         FailCase{"close", FailingIo::Step::Close, 0},
                                         FailCase{"rename", FailingIo::Step::Rename, 0}),
                         rowName<FailCase>);

TEST_F(SessionFileTest, KeyThatCannotBeMadeLeavesTheOldFileWhole) {
    // The protector was built with this path before the file existed. It fails when it needs the
    // key, not when it is constructed.
    writeBytes(dir.file("keys"), "a file where the key folder should be");
    writeBytes(dir.file("s.wu"), "old");
    SessionState s = fullSession();
    // Without this the save would not need a key and would succeed.
    s.savePassword = 1;
    try {
        writeSessionFile(s, dir.file("s.wu"), protector);
        ADD_FAILURE() << "no error raised";
    } catch (const CFileException& e) {
        // The error names the key's path and not the session file, since that is the place the
        // user has to look at.
        EXPECT_NE(e.description()->find(protector.keyPath()), std::string::npos)
            << *e.description();
    }
    EXPECT_EQ(readBytes(dir.file("s.wu")), "old");
}

TEST_F(SessionFileTest, ReadFailureKeepsWhatWasReadAndRaises) {
    struct Case {
        const char* name;
        std::size_t allowed;  // bytes read before the failure
        Stored expected;
    };
    const std::string bytes = fullSessionBytes;
    // The session's values before the read. They differ from those in the file, so each field
    // shows whether the reader got to it.
    const Stored old{"old srv", "old usr", "old pw", 0,       "old local",
                     "old dir", "old log", 0,        {"old"}, {}};
    const std::size_t line3 = bytes.find("PASSWORD");
    // The start of the second available entry. Two bytes more deliver just "c:", a partial line
    // that must not become an entry, while the complete first entry is kept.
    const std::size_t secondEntry = bytes.find("c:\\web\\a.htm");
    for (const Case& c : {
             Case{"inside line 3",
                  line3 + 4,
                  {"ftp.example.com",
                   "webmaster",
                   "old pw",
                   1,
                   "old local",
                   "old dir",
                   "old log",
                   0,
                   {"old"},
                   {}}},
             Case{"inside the available section",
                  secondEntry + 2,
                  {"ftp.example.com",
                   "webmaster",
                   "",
                   0,
                   "C:\\web\\new.htm",
                   "/public_html",
                   "C:\\logs\\publish.log",
                   1,
                   {"C:\\WEB\\A.htm", "old"},
                   {}}},
         }) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file("in.wu"), bytes);
        SessionState s;
        s.serverName = old.serverName;
        s.userName = old.userName;
        s.password = old.password;
        s.localPath = old.localPath;
        s.publishDirectory = old.publishDirectory;
        s.logFilePath = old.logFilePath;
        s.availableList.add("old");
        FailingIo io(FailingIo::Step::Read, c.allowed);
        try {
            readSessionFile(s, dir.file("in.wu"), protector, io);
            ADD_FAILURE() << "no error raised";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.description(),
                      "An unknown error occurred while accessing " + dir.file("in.wu") + ".");
        }
        // Checked after the exception: complete lines have been taken over, and there is no
        // rollback to the old values.
        EXPECT_EQ(stored(s), c.expected);
    }
}

}  // namespace
