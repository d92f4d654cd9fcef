// SPDX-License-Identifier: GPL-3.0-or-later
// The SFTP request layer against a scripted server: writes answered out of order, a write
// refused part-way (a full disk), several uploads in flight on one connection, and the
// folder listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "platform/CInternetSession.h"
#include "platform/SftpConnection.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Records what a transfer tells its caller: the bytes acknowledged, and the file's pieces
// as they were read, which must cover the file from 0 in order.
class RecordingControl : public TransferControl {
public:
    // Never asks for a stop, so a transfer watched by this control ends by finishing or by
    // failing.
    bool stopRequested() const override { return false; }
    // Values are kept in the order of the calls and read by the tests as running totals, not
    // increments: the last one has to equal the file's size.
    void sent(std::uint64_t bytes) override { progress.push_back(bytes); }
    void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
        // The bytes gathered so far give the only offset allowed next: after a first piece of 1000
        // bytes at 0, the next must come at 1000. A gap, a repeat or a step back sets the flag,
        // and nothing clears it again.
        if (offset != content.size()) {
            outOfOrder = true;
        }
        content.append(static_cast<const char*>(data), size);
    }
    std::vector<std::uint64_t> progress;
    std::string content;
    bool outOfOrder = false;
};

class SftpTransferTest : public TrustFixture {
protected:
    std::unique_ptr<CFtpConnection> connect(const SftpTestServer& server) {
        writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
        // The login may take long on a loaded machine; the replies' and stalls' limits are
        // what these tests are about.
        m_session = askingSession({20'000ms, 5000ms, 5000ms, 2000ms}, "",
                                  config.file("known_hosts"), false);
        return m_session->GetFtpConnection(server.address(), server.user(), server.password());
    }

private:
    // A member rather than a local of connect(), so that it outlives the connection, which the
    // test body holds and drops first.
    std::unique_ptr<CInternetSession> m_session;
};

TEST_F(SftpTransferTest, WritesAnsweredOutOfOrderMakeTheWholeFile) {
    SftpTestServer server("tester", "secret", SftpTestServer::Login::Password, {"shuffle-writes"});
    auto ftp = connect(server);
    // 3,145,745 bytes: an odd length, so no power-of-two block size divides it and the end of the
    // file is a short piece.
    const std::string bytes = randomBytes(3 * 1024 * 1024 + 17, 3);
    writeBytes(local.file("big.bin"), bytes);
    RecordingControl control;
    const UploadResult result = ftp->PutFile(local.file("big.bin"), "big.bin", &control);
    ASSERT_TRUE(result.stored()) << result.reason();
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of random bytes on a
    // mismatch.
    EXPECT_TRUE(readBytes(server.root() / "big.bin") == bytes);
    EXPECT_FALSE(control.outOfOrder);
    EXPECT_TRUE(control.content == bytes);
    ASSERT_FALSE(control.progress.empty());
    // Equal neighbours pass, a step back does not: answers arriving out of order must not make the
    // reported progress fall.
    EXPECT_TRUE(std::is_sorted(control.progress.begin(), control.progress.end()));
    EXPECT_EQ(control.progress.back(), bytes.size());
}

// The disk fills after 1 MiB of a 4 MiB file: that file fails with the server's words, and
// the connection goes on with the next.
TEST_F(SftpTransferTest, AWriteRefusedPartWayFailsThatFileAlone) {
    SftpTestServer server("tester", "secret", SftpTestServer::Login::Password,
                          {"full-after=1048576"});
    auto ftp = connect(server);
    writeBytes(local.file("big.bin"), randomBytes(4 * 1024 * 1024, 4));
    const UploadResult full = ftp->PutFile(local.file("big.bin"), "big.bin");
    EXPECT_EQ(full.status, UploadResult::Status::Failed);
    // Refused is the server's answer about this one file, which is why the same connection is used
    // again below.
    EXPECT_EQ(full.kind, FailureKind::Refused);
    EXPECT_THAT(full.reason(), HasSubstr("No space left on device"));
    expectUpload(*ftp, "small.htm", server.root() / "small.htm", "still here");
}

// Several files in flight on one connection at once, each with its own progress; failures
// found before anything is sent come back in their turn.
TEST_F(SftpTransferTest, SeveralUploadsInFlightOnOneConnection) {
    SftpTestServer server("tester", "secret", SftpTestServer::Login::Password, {"shuffle-writes"});
    auto ftp = connect(server);
    // The calls for several uploads at once are made on SftpConnection, so the test stops here if
    // the session returned some other kind of connection.
    auto* sftp = dynamic_cast<SftpConnection*>(ftp.get());
    ASSERT_NE(sftp, nullptr);
    constexpr int kFiles = 12;
    std::vector<std::string> contents;
    // Sized in full before the first upload begins: beginPut is given pointers to the elements,
    // and a vector that grew would move them.
    std::vector<RecordingControl> controls(kFiles);
    std::map<SftpConnection::UploadId, int> ids;
    for (int i = 0; i < kFiles; ++i) {
        // Sizes run from 0 to 1,100,000 bytes, so the first file is empty and must still be
        // stored, with no content reported.
        contents.push_back(randomBytes(static_cast<std::size_t>(i) * 100'000, i));
        const std::string name = "f" + std::to_string(i) + ".bin";
        writeBytes(local.file(name), contents.back());
        ids[sftp->beginPut(local.file(name), name, &controls[static_cast<std::size_t>(i)])] = i;
    }
    const auto missing = sftp->beginPut(local.file("missing.bin"), "missing.bin");
    // f1.bin exists locally and only the remote folder is absent, so this failure differs from the
    // one above, where the local file is absent.
    const auto nowhere = sftp->beginPut(local.file("f1.bin"), "nowhere/f1.bin");
    std::map<SftpConnection::UploadId, UploadResult> results;
    while (sftp->putsInFlight() > 0) {
        for (auto& finished : sftp->pollPuts()) {
            // emplace reports false for an id already present, so an upload handed back twice
            // fails here.
            EXPECT_TRUE(results.emplace(finished.id, finished.result).second);
        }
    }
    // The 12 files and the 2 failures make 14. The count matters because operator[] below would
    // quietly create a default result for an id that never came back.
    EXPECT_EQ(results.size(), kFiles + 2u);
    EXPECT_EQ(results[missing].kind, FailureKind::LocalFile);
    EXPECT_EQ(results[nowhere].description, "The remote folder does not exist.");
    for (const auto& [id, i] : ids) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[id].stored()) << results[id].reason();
        EXPECT_TRUE(readBytes(server.root() / ("f" + std::to_string(i) + ".bin")) ==
                    contents[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(controls[static_cast<std::size_t>(i)].content ==
                    contents[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(sftp->pollPuts().empty());
    // One login for all of it shows that no upload opened a connection of its own.
    EXPECT_EQ(server.loginCount(), 1);
}

// A stop ends every upload in flight at once, each as stopped, and the connection with them.
TEST_F(SftpTransferTest, AStopEndsEveryUploadInFlight) {
    SftpTestServer server;
    auto ftp = connect(server);
    auto* sftp = dynamic_cast<SftpConnection*>(ftp.get());
    ASSERT_NE(sftp, nullptr);
    // Six uploads of 16 MiB make 96 MiB, so much is still unsent when the stop is asked for at 1
    // MiB.
    writeBytes(local.file("big.bin"), std::string(16 * 1024 * 1024, 'b'));
    // Asks for the stop once the first MiB of any file is acknowledged.
    struct StopControl : TransferControl {
        // The time stamp doubles as the flag: the clock's default time point means that no stop
        // has been asked for.
        bool stopRequested() const override { return asked != Clock::time_point{}; }
        void sent(std::uint64_t bytes) override {
            // The second condition keeps the first moment. Without it each later acknowledgement
            // would move the stamp and shorten the time measured below.
            if (bytes >= 1024 * 1024 && asked == Clock::time_point{}) {
                asked = Clock::now();
            }
        }
        using Clock = std::chrono::steady_clock;
        Clock::time_point asked{};
    } control;
    for (int i = 0; i < 6; ++i) {
        sftp->beginPut(local.file("big.bin"), "big" + std::to_string(i) + ".bin", &control);
    }
    std::vector<UploadResult> results;
    while (sftp->putsInFlight() > 0) {
        // The control given to every beginPut is passed here too, so one request answers for the
        // whole connection and for each file.
        for (auto& finished : sftp->pollPuts(&control)) {
            results.push_back(finished.result);
        }
    }
    const auto asked = control.asked;
    // Measures from the request to the last result collected, so all six uploads have to end
    // within the second.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ASSERT_EQ(results.size(), 6u);
    for (const UploadResult& result : results) {
        EXPECT_EQ(result.status, UploadResult::Status::Stopped);
    }
    writeBytes(local.file("small.htm"), "small");
    // After a stop the connection cannot be used again, unlike after a refused write, where the
    // next file goes through.
    EXPECT_EQ(ftp->PutFile(local.file("small.htm"), "small.htm").code,
              InternetError::ConnectionAborted);
}

TEST_F(SftpTransferTest, ListsAFolder) {
    SftpTestServer server;
    auto ftp = connect(server);
    fs::create_directories(server.root() / "www" / "img");
    writeBytes(server.root() / "www" / "index.htm", "12345");
    writeBytes(server.root() / "www" / "empty.htm", "");
    std::vector<RemoteEntry> entries;
    ASSERT_TRUE(ftp->ListDirectory("www", entries).stored());
    // Sorted by name so that the checks by index do not depend on the order in which the server
    // lists the folder.
    std::sort(entries.begin(), entries.end(),
              [](const RemoteEntry& a, const RemoteEntry& b) { return a.name < b.name; });
    // Exactly three also shows that the "." and ".." entries are left out, and it guards the
    // indexing below.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "empty.htm");
    EXPECT_EQ(entries[0].size, 0u);
    EXPECT_EQ(entries[1].name, "img");
    EXPECT_TRUE(entries[1].isFolder);
    EXPECT_EQ(entries[2].name, "index.htm");
    EXPECT_EQ(entries[2].size, 5u);
    EXPECT_FALSE(entries[2].isFolder);

    // The vector still holds the three entries from www, so a count of one proves that a listing
    // replaces what was there rather than adding to it.
    ASSERT_TRUE(ftp->ListDirectory("", entries).stored());
    EXPECT_EQ(entries.size(), 1u) << "the login folder holds www alone";

    const UploadResult missing = ftp->ListDirectory("gone", entries);
    EXPECT_EQ(missing.kind, FailureKind::Refused);
    EXPECT_EQ(missing.description, "The remote folder does not exist.");
    EXPECT_FALSE(missing.serverReply.empty());
    // A failed listing empties the vector as well; it held one entry before the call.
    EXPECT_TRUE(entries.empty());
    expectUpload(*ftp, "www/after.htm", server.root() / "www" / "after.htm", "after");
}

// Many folders listed side by side, more than are open at once: each listing is its own
// folder's, whole, and a folder that is not there (or is a file) fails alone. A server that
// takes only a few open folders refuses the others while they are open: those are listed
// once the rest are done.
class SftpManyListingsTest : public SftpTransferTest,
                             public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(SftpManyListingsTest, EachFolderGetsItsOwnListingAndAMissingOneFailsAlone) {
    SftpTestServer server("tester", "secret", SftpTestServer::Login::Password, GetParam());
    auto ftp = connect(server);
    std::vector<std::string> folders;
    for (int f = 0; f < 45; ++f) {
        const std::string name = "f" + std::to_string(f);
        folders.push_back("www/" + name);
        if (f == 7 || f == 33) {
            continue;  // not there
        }
        if (f == 20) {
            writeBytes(server.root() / "www" / name, "a file");
            continue;
        }
        fs::create_directories(server.root() / "www" / name);
        // Enough names in some to take several reads.
        for (int i = 0; i < (f % 3 == 0 ? 300 : 2); ++i) {
            writeBytes(server.root() / "www" / name / (name + "-" + std::to_string(i) + ".htm"),
                       std::string(static_cast<std::size_t>(f + i), 'x'));
        }
    }
    std::vector<std::vector<RemoteEntry>> listings;
    const std::vector<UploadResult> results = ftp->ListDirectories(folders, listings);
    ASSERT_EQ(results.size(), folders.size());
    ASSERT_EQ(listings.size(), folders.size());
    for (int f = 0; f < 45; ++f) {
        const std::string name = "f" + std::to_string(f);
        SCOPED_TRACE(name);
        if (f == 7 || f == 33 || f == 20) {
            EXPECT_EQ(results[f].kind, FailureKind::Refused);
            EXPECT_TRUE(listings[f].empty());
            if (f != 20) {
                EXPECT_EQ(results[f].description, "The remote folder does not exist.");
            }
            continue;
        }
        ASSERT_TRUE(results[f].stored()) << results[f].description;
        std::map<std::string, std::uint64_t> seen;
        for (const RemoteEntry& entry : listings[f]) {
            EXPECT_FALSE(entry.isFolder);
            seen[entry.name] = entry.size.value_or(~0ull);
        }
        const int count = f % 3 == 0 ? 300 : 2;
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(listings[f].size(), seen.size()) << "each name once";
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(seen[name + "-" + std::to_string(i) + ".htm"],
                      static_cast<std::uint64_t>(f + i));
        }
    }
    // The connection is in step after them.
    expectUpload(*ftp, "www/after.htm", server.root() / "www" / "after.htm", "after");
}

INSTANTIATE_TEST_SUITE_P(Listings, SftpManyListingsTest,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"open-folders=3"}));

// OpenSSH serves each SFTP channel with a process of its own: many folders are listed over
// several channels of the one connection, or, where the server opens no second one
// (MaxSessions 1), all on the first; either way each listing is whole and the connection
// goes on.
TEST(OpenSshListingsTest, ManyFoldersAreListedWithOrWithoutChannelsBeside) {
    if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::KeysOnly)) {
        GTEST_SKIP() << *why;
    }
    for (const std::string settings : {"", "MaxSessions 1\n"}) {
        SCOPED_TRACE(settings);
        OpenSshTestServer server({"ed25519"}, OpenSshTestServer::Login::KeysOnly, settings);
        TempDir home;
        runShell("mkdir -p '" + home.file("ssh") + "' && ssh-keygen -q -t ed25519 -N '' -f '" +
                 home.file("ssh/id_ed25519") + "'");
        server.authorize(readBytes(home.file("ssh/id_ed25519.pub")));
        writeBytes(home.file("ssh/known_hosts"), server.knownHostsLine() + "\n");
        CInternetSession session("quarvel31", {20'000ms, 5000ms, 5000ms, 2000ms},
                                 {home.path().string(), "", home.file("ssh/known_hosts")});
        SshLogin login;
        login.sshFolder = home.file("ssh");
        login.agentSocket = "";
        session.setSshLogin(login);
        auto ftp = session.GetFtpConnection(server.address(), server.user(), "");
        std::vector<std::string> folders;
        for (int f = 0; f < 40; ++f) {
            folders.push_back("d" + std::to_string(f));
            if (f != 5) {
                fs::create_directories(server.root() / folders.back());
                for (int i = 0; i <= f * 10; ++i) {
                    writeBytes(server.root() / folders.back() / (std::to_string(i) + ".htm"),
                               std::to_string(f));
                }
            }
        }
        for (int round = 0; round < 2; ++round) {
            std::vector<std::vector<RemoteEntry>> listings;
            const std::vector<UploadResult> results = ftp->ListDirectories(folders, listings);
            ASSERT_EQ(results.size(), folders.size());
            for (int f = 0; f < 40; ++f) {
                if (f == 5) {
                    EXPECT_EQ(results[f].description, "The remote folder does not exist.");
                    continue;
                }
                ASSERT_TRUE(results[f].stored()) << f << ": " << results[f].reason();
                ASSERT_EQ(listings[f].size(), static_cast<std::size_t>(f * 10 + 1)) << f;
                for (const RemoteEntry& entry : listings[f]) {
                    EXPECT_EQ(entry.size, std::to_string(f).size()) << f << "/" << entry.name;
                }
            }
        }
        writeBytes(home.file("after.htm"), "after");
        EXPECT_TRUE(ftp->PutFile(home.file("after.htm"), "d0/after.htm").stored());
        EXPECT_EQ(readBytes(server.root() / "d0" / "after.htm"), "after");
    }
}

// A file where the folder should be is not a folder made.
TEST_F(SftpTransferTest, AFileInTheWayIsNotAFolderMade) {
    SftpTestServer server;
    auto ftp = connect(server);
    writeBytes(server.root() / "taken", "a file");
    const UploadResult made = ftp->MakeDirectory("taken");
    EXPECT_EQ(made.kind, FailureKind::Refused);
    EXPECT_EQ(made.description, "The server could not create the folder.");
    EXPECT_TRUE(ftp->MakeDirectory("free").stored());
    // A folder that is already there counts as made, so repeating the call succeeds. Together with
    // "taken" this shows that what stands under the name decides, not merely that the name exists.
    EXPECT_TRUE(ftp->MakeDirectory("free").stored());
}

// A real full disk: sshd's folder is a tmpfs of 2 MiB. A 4 MiB file fails with the
// server's status and leaves no hold on the connection; a small file goes after it.
// Mounting needs root.
TEST(OpenSshDiskFullTest, AFileTooLargeForTheDiskFailsAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::KeysOnly)) {
        GTEST_SKIP() << *why;
    }
    OpenSshTestServer server({"ed25519"}, OpenSshTestServer::Login::KeysOnly);
    const std::string disk = (server.root() / "small-disk").string();
    fs::create_directory(disk);
    ASSERT_EQ(runShell("mount -t tmpfs -o size=2m quarvel-test '" + disk + "'"), 0);
    // Declared after the mount is checked, so a failed mount is not unmounted. Locals are
    // destroyed in reverse order: the connection and session go first, then the tmpfs is
    // unmounted, and the server goes after it.
    struct Unmount {
        std::string path;
        ~Unmount() { runShell("umount '" + path + "'"); }
    } unmount{disk};

    TempDir home;
    fs::create_directories(home.path() / "ssh");
    runShell("ssh-keygen -q -t ed25519 -N '' -f '" + home.file("ssh/id_ed25519") + "'");
    // Trust is set up both ways before connecting: the server is given the client's public key
    // here, and the client is given the server's host key on the next line.
    server.authorize(readBytes(home.file("ssh/id_ed25519.pub")));
    writeBytes(home.file("ssh/known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession session("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                             {home.path().string(), "", home.file("ssh/known_hosts")});
    SshLogin login;
    login.sshFolder = home.file("ssh");
    login.agentSocket = "";
    session.setSshLogin(login);
    auto ftp = session.GetFtpConnection(server.address(), server.user(), "");

    writeBytes(home.file("big.bin"), randomBytes(4 * 1024 * 1024, 8));
    const UploadResult full = ftp->PutFile(home.file("big.bin"), "small-disk/big.bin");
    EXPECT_EQ(full.status, UploadResult::Status::Failed);
    EXPECT_EQ(full.kind, FailureKind::Refused);
    // Only checked for being present, since the wording belongs to the real server.
    EXPECT_FALSE(full.serverReply.empty()) << full.reason();
    writeBytes(home.file("small.htm"), "fits");
    // Whatever was written of the large file still takes up the disk, so it is removed directly to
    // make room for the small one. fs::remove does not fail if the file is absent.
    fs::remove(fs::path(disk) / "big.bin");
    EXPECT_TRUE(ftp->PutFile(home.file("small.htm"), "small-disk/small.htm").stored());
    EXPECT_EQ(readBytes(fs::path(disk) / "small.htm"), "fits");
}

}  // namespace
