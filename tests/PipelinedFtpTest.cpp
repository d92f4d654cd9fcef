// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/CInternetSession.h"
#include "platform/FtpReplyReader.h"
#include "platform/FtpServerName.h"
#include "platform/PipelinedFtpConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace {

using namespace std::chrono_literals;
using Mode = MisbehavingFtpServer::Mode;

// Keeps what an upload read, as the record's hash would see it, and can stop it.
class Recording : public TransferControl {
public:
    bool stopRequested() const override { return stop.load(); }
    void sent(std::uint64_t bytes) override { lastSent = bytes; }
    void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
        if (offset == 0) {
            content.clear();
        }
        content.append(static_cast<const char*>(data), size);
    }
    bool passwordMayGo() override { return mayLogIn; }

    std::atomic<bool> stop{false};
    std::string content;
    std::uint64_t lastSent = 0;
    bool mayLogIn = true;
};

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(generator());
    }
    return bytes;
}

std::unique_ptr<PipelinedFtpConnection> openAt(const std::string& address, const std::string& user,
                                               const std::string& password,
                                               TransferControl* control = nullptr,
                                               InternetTimeouts timeouts = {5s, 5s, 5s, 1s}) {
    const auto name = parseFtpServerName(address);
    EXPECT_TRUE(name.has_value());
    return PipelinedFtpConnection::open(*name, user, password, timeouts, control);
}

// Files of several sizes, the empty one among them, each in its own local file.
struct Batch {
    TempDir local;
    std::vector<std::string> contents;
    std::vector<std::unique_ptr<Recording>> controls;
    std::vector<CFtpConnection::PutRequest> puts;

    explicit Batch(int count, const std::string& prefix = "") {
        for (int i = 0; i < count; ++i) {
            const std::size_t size = i == 1 ? 0 : (i % 3 == 0 ? 300'000 : 4096) + i;
            contents.push_back(randomBytes(size, static_cast<unsigned>(i)));
            const std::string name = "f" + std::to_string(i) + ".bin";
            writeBytes(local.file(name), contents.back());
            controls.push_back(std::make_unique<Recording>());
            puts.push_back({local.file(name), prefix + name, controls.back().get(), {}});
        }
    }
};

TEST(FtpReplyReaderTest, ReadsRepliesWhateverPiecesTheyComeIn) {
    const std::string stream =
        "220 ready\r\n"
        "211-Features:\r\n MLST type*;size*;\r\n 211 x\r\n211-x\r\n211 End\r\n"
        "150 ok\n"
        "226\r\n";
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        FtpReplyReader reader;
        std::vector<FtpReply> replies;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::string part = stream.substr(at, piece);
            reader.append(part.data(), part.size());
            while (auto reply = reader.next()) {
                replies.push_back(*reply);
            }
        }
        ASSERT_EQ(replies.size(), 4u) << piece;
        EXPECT_EQ(replies[0].code, 220);
        EXPECT_EQ(replies[1].code, 211);
        EXPECT_EQ(replies[1].lastLine, "211 End");
        EXPECT_NE(replies[1].text.find("\n MLST"), std::string::npos);
        EXPECT_TRUE(replies[2].preliminary());
        EXPECT_EQ(replies[3].code, 226);
        EXPECT_FALSE(reader.broken());
    }
}

TEST(FtpReplyReaderTest, WhatIsNoReplyBreaksTheStreamForGood) {
    for (const std::string& bad :
         std::vector<std::string>{"hello\r\n", "22 short\r\n", "600 no such class\r\n", "220x\r\n",
                                  std::string(FtpReplyReader::kMaxLine + 10, '2')}) {
        FtpReplyReader reader;
        reader.append(bad.data(), bad.size());
        reader.append("220 ok\r\n", 8);
        EXPECT_FALSE(reader.next().has_value()) << bad;
        EXPECT_TRUE(reader.broken()) << bad;
        EXPECT_FALSE(reader.next().has_value());
    }
    FtpReplyReader escaped;
    escaped.append("550 \x1b[2Jgone\r\n", 14);
    const auto reply = escaped.next();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->lastLine.find('\x1b'), std::string::npos);
}

// While a listing is read on the control connection, its lines come as they were sent,
// longer than any other reply may be, and the rest of a listing that a name cut short comes
// line by line instead of breaking the stream; afterwards such a line breaks it again.
TEST(FtpReplyReaderTest, KeptLinesComeAsTheyWereSent) {
    FtpReplyReader reader;
    reader.keepLines(true);
    std::string listing = "213-Status:\r\n";
    while (listing.size() <= FtpReplyReader::kMaxReply) {
        listing += " -rw-r--r-- 1 u g 5 Jan 1 00:00 \x1b\xc3\xbc name\r\n";
    }
    listing += "213 End\r\n -rw-r--r-- rest\r\n200 ok\r\n";
    reader.append(listing.data(), listing.size());
    const auto stat = reader.next();
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->code, 213);
    EXPECT_EQ(stat->lines[1], " -rw-r--r-- 1 u g 5 Jan 1 00:00 \x1b\xc3\xbc name");
    const auto stray = reader.next();
    ASSERT_TRUE(stray.has_value());
    EXPECT_EQ(stray->code, 0);
    EXPECT_EQ(stray->lines, std::vector<std::string>{" -rw-r--r-- rest"});
    EXPECT_EQ(reader.next()->code, 200);
    reader.keepLines(false);
    reader.append(" stray\r\n", 8);
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_TRUE(reader.broken());
}

TEST(FtpReplyReaderTest, ReadsThePortsFolderAndSize) {
    EXPECT_EQ(epsvPort("229 Entering Extended Passive Mode (|||6446|)"), 6446);
    EXPECT_EQ(epsvPort("229 ok (!!!21!)"), 21);
    EXPECT_FALSE(epsvPort("229 (|||0|)"));
    EXPECT_FALSE(epsvPort("229 (|||70000|)"));
    EXPECT_FALSE(epsvPort("229 (||6446|)"));
    EXPECT_FALSE(epsvPort("227 (|||6446|)"));
    EXPECT_EQ(pasvPort("227 Entering Passive Mode (10,0,0,1,25,26)"), 25 * 256 + 26);
    EXPECT_EQ(pasvPort("227 =127,0,0,1,4,1"), 1025);
    EXPECT_FALSE(pasvPort("227 (10,0,0,1,256,1)"));
    EXPECT_FALSE(pasvPort("227 (10,0,0,1,25)"));
    EXPECT_EQ(pwdFolder(R"(257 "/a ""b"" c" is current)"),
              std::optional<std::string>("/a \"b\" c"));
    EXPECT_FALSE(pwdFolder("257 no quotes"));
    EXPECT_EQ(sizeOf("213 1234"), 1234u);
    EXPECT_FALSE(sizeOf("213 12x"));
    EXPECT_FALSE(sizeOf("550 no"));
}

// Every file of a batch arrives whole on the server's disk, the record's content is exactly
// what was sent, and the server's commands show the pipelining: one EPSV and one STOR a file.
TEST(PipelinedFtpTest, BatchArrivesWholeOnVsftpd) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned());
    Recording login;
    auto ftp = openAt(server.authority(), server.user(), server.password(), &login);
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    ASSERT_TRUE(ftp->MakeDirectory("sub").stored());
    EXPECT_TRUE(ftp->MakeDirectory("sub").existed);
    EXPECT_EQ(ftp->MakeDirectory("missing/deeper").kind, FailureKind::Refused);
    Batch batch(20, "sub/");
    const std::vector<UploadResult> results = ftp->PutFiles(batch.puts);
    ASSERT_EQ(results.size(), batch.puts.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].stored()) << i << ": " << results[i].reason();
        EXPECT_TRUE(readBytes(server.root() / batch.puts[i].remoteFile) == batch.contents[i]) << i;
        EXPECT_TRUE(batch.controls[i]->content == batch.contents[i]) << i;
        EXPECT_EQ(batch.controls[i]->lastSent, batch.contents[i].size()) << i;
    }
    EXPECT_FALSE(ftp->oneAtATime());
    EXPECT_TRUE(ftp->sendsAhead());  // every size checked behind matched
    std::uint64_t size = 0;
    ASSERT_TRUE(ftp->FileSize("sub/f0.bin", size).stored());
    EXPECT_EQ(size, batch.contents[0].size());
    EXPECT_EQ(ftp->FileSize("sub/none.bin", size).kind, FailureKind::Refused);
    ASSERT_TRUE(ftp->RenameFile("sub/f0.bin", "sub/g.bin").stored());
    ASSERT_TRUE(ftp->DeleteFile("sub/f2.bin").stored());
    std::vector<RemoteEntry> entries;
    ASSERT_TRUE(ftp->ListDirectory("sub", entries).stored());
    EXPECT_EQ(entries.size(), 19u);
    entries.clear();
    EXPECT_EQ(ftp->ListDirectory("missing", entries).kind, FailureKind::Refused);
    EXPECT_TRUE(std::filesystem::exists(server.root() / "sub/g.bin"));
    EXPECT_FALSE(std::filesystem::exists(server.root() / "sub/f2.bin"));
    ftp->Close();
    EXPECT_EQ(server.commandCount("STOR"), 20);
    EXPECT_EQ(server.commandCount("EPSV"), 20);  // the listings come in reply to STAT
    EXPECT_EQ(server.commandCount("STAT"), 2);
    EXPECT_EQ(server.commandCount("SIZE"), 20 + 2);  // each file sent ahead, and the two asked
}

// With data sent ahead turned off, each file's data waits for its STOR's go-ahead while the
// next file's EPSV still goes behind it: every file arrives whole, and no SIZE checks any.
TEST(PipelinedFtpTest, WithoutDataAheadEveryFileWaitsForItsGoAhead) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned());
    setenv("QUARVEL_FTP_NO_EARLY_DATA", "1", 1);
    auto ftp = openAt(server.authority(), server.user(), server.password());
    unsetenv("QUARVEL_FTP_NO_EARLY_DATA");
    EXPECT_FALSE(ftp->sendsAhead());
    Batch batch(7);
    const std::vector<UploadResult> results = ftp->PutFiles(batch.puts);
    ASSERT_EQ(results.size(), batch.puts.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].stored()) << i << ": " << results[i].reason();
        EXPECT_TRUE(readBytes(server.root() / batch.puts[i].remoteFile) == batch.contents[i]) << i;
    }
    EXPECT_FALSE(ftp->oneAtATime());
    ftp->Close();
    EXPECT_EQ(server.commandCount("EPSV"), 7);
    EXPECT_EQ(server.commandCount("SIZE"), 0);
}

// A file larger than the sockets hold goes ahead of the go-ahead, and vsftpd refuses it
// without reading any: the refusal is seen while the data waits, that file alone fails with
// it, and the connection goes on in step, still sending ahead.
TEST(PipelinedFtpTest, LargeFileRefusedWhileItsDataWaitsFailsAlone) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned());
    auto ftp =
        openAt(server.authority(), server.user(), server.password(), nullptr, {5s, 5s, 3s, 1s});
    Batch batch(2);
    batch.contents[0] = randomBytes(4 << 20, 5);
    writeBytes(batch.puts[0].localFile, batch.contents[0]);
    batch.puts[0].remoteFile = "missing/f0.bin";
    const std::vector<UploadResult> results = ftp->PutFiles(batch.puts);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].kind, FailureKind::Refused) << results[0].reason();
    EXPECT_TRUE(results[0].serverReply.starts_with("553")) << results[0].reason();
    EXPECT_TRUE(results[1].stored()) << results[1].reason();
    EXPECT_TRUE(readBytes(server.root() / "f1.bin") == batch.contents[1]);
    EXPECT_TRUE(ftp->sendsAhead());
    EXPECT_FALSE(ftp->oneAtATime());
    ftp->Close();
}

// A read back from any point, cut off where asked, and an append: on real servers, the
// connection stays in step after each (a cut transfer's answer read past, no restart point
// left for the uploads after a refused read), and what the append hears counts from the
// start of the file.
TEST(PipelinedFtpTest, ReadsBackAndAppendsInStep) {
    std::unique_ptr<VsftpdTestServer> vsftpd;
    if (!VsftpdTestServer::unavailable()) {
        vsftpd = std::make_unique<VsftpdTestServer>(VsftpdTestServer::Tls::None,
                                                    TestCertificates::get().selfSigned());
    }
    FtpTestServer pyftpdlib;
    struct Server {
        const char* name;
        std::string address, user, password;
        std::filesystem::path root;
    };
    std::vector<Server> servers{{"pyftpdlib", pyftpdlib.address(), pyftpdlib.user(),
                                 pyftpdlib.password(), pyftpdlib.root()}};
    if (vsftpd) {
        servers.push_back(
            {"vsftpd", vsftpd->authority(), vsftpd->user(), vsftpd->password(), vsftpd->root()});
    }
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        TempDir local;
        const std::string whole = randomBytes(300'000, 3);
        writeBytes(server.root / "held.bin", whole);
        writeBytes(local.file("whole.bin"), whole);
        auto ftp = openAt(server.address, server.user, server.password);
        ASSERT_TRUE(ftp->canResume());
        std::string bytes;
        ASSERT_TRUE(ftp->ReadFile("held.bin", 1000, 64, bytes).stored());
        EXPECT_EQ(bytes, whole.substr(1000, 64));  // cut off: the rest is never waited for
        ASSERT_TRUE(ftp->ReadFile("held.bin", 299'990, 100, bytes).stored());
        EXPECT_EQ(bytes, whole.substr(299'990));  // the file ends first
        const UploadResult missing = ftp->ReadFile("none.bin", 5, 10, bytes);
        EXPECT_EQ(missing.kind, FailureKind::Refused) << missing.reason();
        EXPECT_TRUE(bytes.empty());
        // An upload after the refused read begins at its first byte.
        writeBytes(local.file("small.htm"), "small");
        ASSERT_TRUE(ftp->PutFile(local.file("small.htm"), "small.htm").stored());
        EXPECT_EQ(readBytes(server.root / "small.htm"), "small");

        writeBytes(server.root / "part.bin", whole.substr(0, 100'000));
        struct stat owner {};  // the copy belongs to whoever the server writes as
        ASSERT_EQ(::stat(server.root.c_str(), &owner), 0);
        ASSERT_EQ(::chown((server.root / "part.bin").c_str(), owner.st_uid, owner.st_gid), 0);
        Recording appending;
        const UploadResult appended =
            ftp->ResumeFile(local.file("whole.bin"), "part.bin", 100'000, &appending);
        ASSERT_TRUE(appended.stored()) << appended.reason();
        EXPECT_TRUE(readBytes(server.root / "part.bin") == whole);
        EXPECT_EQ(appending.lastSent, whole.size());
        std::uint64_t size = 0;
        ASSERT_TRUE(ftp->FileSize("part.bin", size).stored());
        EXPECT_EQ(size, whole.size());
        // A local file shorter than the point to go on from touches nothing.
        EXPECT_EQ(ftp->ResumeFile(local.file("small.htm"), "part.bin", 100).kind,
                  FailureKind::LocalFile);
        EXPECT_TRUE(readBytes(server.root / "part.bin") == whole);
        ftp->Close();
    }
}

// A file of several reads' worth, whole and appended from a point inside a slice: the
// server's copy is the file, and the hash sees every byte once, in order, before it is
// counted as sent (each try of the file from its start).
TEST(PipelinedFtpTest, ALargeFileIsHashedInOrderAsItIsSent) {
    struct InOrder : TransferControl {
        explicit InOrder(std::uint64_t from = 0) : first(from) {}
        bool stopRequested() const override { return false; }
        void sent(std::uint64_t bytes) override {
            EXPECT_LE(bytes, first + content.size());
            lastSent = bytes;
        }
        void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
            // A file whose early data the server did not take whole is sent again from
            // where it began, and hashed again from there.
            if (offset == first) {
                content.clear();
            }
            EXPECT_EQ(offset, first + content.size());
            content.append(static_cast<const char*>(data), size);
        }
        std::uint64_t first;
        std::string content;
        std::uint64_t lastSent = 0;
    };
    FtpTestServer server;
    TempDir local;
    const std::size_t MiB = 1024 * 1024;
    auto ftp = openAt(server.address(), server.user(), server.password());
    for (const std::size_t size : {2 * MiB, 4 * MiB + 256 * 1024 + 7}) {
        SCOPED_TRACE(size);
        const std::string whole = randomBytes(size, static_cast<unsigned>(size));
        writeBytes(local.file("large.bin"), whole);
        InOrder put;
        ASSERT_TRUE(ftp->PutFile(local.file("large.bin"), "large.bin", &put).stored());
        EXPECT_TRUE(readBytes(server.root() / "large.bin") == whole);
        EXPECT_TRUE(put.content == whole);
        EXPECT_EQ(put.lastSent, size);

        const std::uint64_t from = size / 2 + 3;
        writeBytes(server.root() / "part.bin", whole.substr(0, from));
        InOrder appending(from);
        ASSERT_TRUE(
            ftp->ResumeFile(local.file("large.bin"), "part.bin", from, &appending).stored());
        EXPECT_TRUE(readBytes(server.root() / "part.bin") == whole);
        EXPECT_TRUE(appending.content == whole.substr(from));
        EXPECT_EQ(appending.lastSent, size);
    }
    ftp->Close();
}

// pyftpdlib answers an EPSV sent during a transfer before the transfer's 226: the connection
// then goes one command at a time, and every file still arrives whole.
TEST(PipelinedFtpTest, ServerAnsweringOutOfOrderGetsEveryFileWhole) {
    FtpTestServer server;
    auto ftp = openAt(server.address(), server.user(), server.password());
    Batch batch(12);
    const std::vector<UploadResult> results = ftp->PutFiles(batch.puts);
    int notes = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].stored()) << i << ": " << results[i].reason();
        EXPECT_TRUE(readBytes(server.root() / batch.puts[i].remoteFile) == batch.contents[i]) << i;
        EXPECT_TRUE(batch.controls[i]->content == batch.contents[i]) << i;
        notes += results[i].note.empty() ? 0 : 1;
    }
    EXPECT_LE(notes, 2);
    EXPECT_EQ(notes == 0, ftp->sendsAhead());
    ftp->Close();
}

struct RefusalCase {
    const char* name;
    Mode mode;
    int n;
    std::vector<const char*> outcome;  // per file: "" stored, else the reply's start, "lost"
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PipelinedRefusalTest : public testing::TestWithParam<RefusalCase> {};

// A refusal anywhere in the pipeline fails exactly the file it answers, with its reason;
// nothing sent after it is taken for success, and the other files are stored whole.
TEST_P(PipelinedRefusalTest, FailsExactlyTheFileItAnswers) {
    MisbehavingFtpServer server(GetParam().mode, GetParam().n);
    auto ftp = openAt(server.address(), "user", "password");
    Batch batch(static_cast<int>(GetParam().outcome.size()));
    // Each file's result is told as soon as it is known, in order, before the next file's
    // data is read, and stands as returned.
    std::vector<UploadResult> told;
    for (std::size_t i = 0; i < batch.puts.size(); ++i) {
        batch.puts[i].ended = [&, i](const UploadResult& result) {
            EXPECT_EQ(told.size(), i);
            if (i + 1 < batch.controls.size()) {
                EXPECT_TRUE(batch.controls[i + 1]->content.empty()) << i;
            }
            told.push_back(result);
        };
    }
    const std::vector<UploadResult> results = ftp->PutFiles(batch.puts);
    ASSERT_EQ(results.size(), batch.puts.size());
    EXPECT_TRUE(told == results);
    const std::string log = server.log();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string expected = GetParam().outcome[i];
        const std::string name = batch.puts[i].remoteFile;
        if (expected.empty()) {
            EXPECT_TRUE(results[i].stored()) << name << ": " << results[i].reason();
            EXPECT_TRUE(
                server.waitFor("stored " + name + " " + std::to_string(batch.contents[i].size())))
                << name << "\n"
                << log;
        } else if (expected == "lost") {
            EXPECT_TRUE(results[i].mayRetryElsewhere()) << name << ": " << results[i].reason();
        } else {
            EXPECT_FALSE(results[i].stored()) << name;
            EXPECT_TRUE(results[i].serverReply.starts_with(expected))
                << name << ": " << results[i].reason();
            EXPECT_EQ(occurrences(server.log(), "stored " + name + " "), 0) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelinedRefusalTest,
    testing::Values(
        RefusalCase{"StoreRefused", Mode::RefuseStore, 3, {"", "", "553", "", ""}},
        RefusalCase{"RefusedAfterData", Mode::RefuseAfterData, 3, {"", "", "451", "", ""}},
        RefusalCase{"FirstRefusedAfterData", Mode::RefuseAfterData, 1, {"451", "", ""}},
        RefusalCase{"NextPassiveClosed", Mode::PassiveClosed, 2, {"", "", "421", "lost", "lost"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that keeps only part of a file sent ahead of its go-ahead, and says 226: the size
// behind it shows it, that file goes again and arrives whole, and no file later goes ahead.
TEST(PipelinedFtpTest, FileKeptShortIsSentAgainAfterTheGoAhead) {
    MisbehavingFtpServer server(Mode::KeepPart, 3);
    auto ftp = openAt(server.address(), "user", "password");
    Batch batch(6);
    const std::vector<UploadResult> results = ftp->PutFiles(batch.puts);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string name = batch.puts[i].remoteFile;
        EXPECT_TRUE(results[i].stored()) << name << ": " << results[i].reason();
        EXPECT_TRUE(batch.controls[i]->content == batch.contents[i]) << i;
        EXPECT_TRUE(
            server.waitFor("stored " + name + " " + std::to_string(batch.contents[i].size())))
            << name << "\n"
            << server.log();
        EXPECT_EQ(occurrences(server.log(), "<- STOR " + name + "\n"), i == 2 ? 2 : 1) << name;
        EXPECT_EQ(results[i].note.empty(), i != 2) << name;
    }
    EXPECT_FALSE(ftp->sendsAhead());
    EXPECT_FALSE(ftp->oneAtATime());
    ftp->Close();
}

// Uploads handed over in two parts, with more said to follow the first and a command
// between them: the data port asked for behind the first part serves the second, or, on
// a server that closed it meanwhile, a new one is asked for; every file arrives once, whole.
TEST(PipelinedFtpTest, ThePortAskedForAheadOfMoreUploadsServesThemOrIsAskedAgain) {
    struct MoreToCome : Recording {
        bool moreToCome() const override { return more; }
        bool more = true;
    };
    for (const auto& [mode, epsvs] : {std::pair{Mode::WellBehaved, 4}, {Mode::ForgetPassive, 5}}) {
        MisbehavingFtpServer server(mode);
        auto ftp = openAt(server.address(), "user", "password");
        Batch batch(4);
        MoreToCome all;
        const std::vector<CFtpConnection::PutRequest> first(batch.puts.begin(),
                                                            batch.puts.begin() + 2);
        const std::vector<CFtpConnection::PutRequest> second(batch.puts.begin() + 2,
                                                             batch.puts.end());
        std::vector<UploadResult> results = ftp->PutFiles(first, &all);
        std::uint64_t size = 0;
        EXPECT_TRUE(ftp->FileSize(batch.puts[0].remoteFile, size).stored());
        all.more = false;
        for (UploadResult& result : ftp->PutFiles(second, &all)) {
            results.push_back(std::move(result));
        }
        ASSERT_EQ(results.size(), batch.puts.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            const std::string name = batch.puts[i].remoteFile;
            EXPECT_TRUE(results[i].stored()) << name << ": " << results[i].reason();
            EXPECT_TRUE(
                server.waitFor("stored " + name + " " + std::to_string(batch.contents[i].size())))
                << name << "\n"
                << server.log();
            EXPECT_EQ(occurrences(server.log(), "<- STOR " + name + "\n"), 1) << name;
        }
        EXPECT_EQ(occurrences(server.log(), "<- EPSV\n"), epsvs) << server.log();
        ftp->Close();
    }
}

// A stop ends an upload the server never reads within a second, and the connection with it.
TEST(PipelinedFtpTest, StopEndsAStalledUploadWithinASecond) {
    MisbehavingFtpServer server(Mode::StallInUpload, 2);
    auto ftp = openAt(server.address(), "user", "password", nullptr, {60s, 60s, 60s, 1s});
    Batch batch(3);
    batch.contents[1] = randomBytes(64 << 20, 9);
    writeBytes(batch.puts[1].localFile, batch.contents[1]);
    Recording all;
    std::thread stopper([&] {
        std::this_thread::sleep_for(1500ms);
        all.stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    for (auto& control : batch.controls) {
        control.reset();
    }
    for (auto& put : batch.puts) {
        put.control = &all;
    }
    const std::vector<UploadResult> results = ftp->PutFiles(batch.puts, &all);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(results[0].stored()) << results[0].reason();
    EXPECT_EQ(results[1].status, UploadResult::Status::Stopped) << results[1].reason();
    EXPECT_EQ(results[2].status, UploadResult::Status::Stopped);
    EXPECT_LT(took, 2500ms);
    EXPECT_FALSE(ftp->PutFile(batch.puts[0].localFile, "again.bin").stored());
}

// The password waits for the login gate, and a gate that says no keeps it from the server.
TEST(PipelinedFtpTest, PasswordGoesOnlyThroughTheLoginGate) {
    MisbehavingFtpServer server(Mode::WellBehaved);
    Recording login;
    login.mayLogIn = false;
    try {
        openAt(server.address(), "user", "password", &login);
        ADD_FAILURE() << "logged in";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::OperationCancelled);
    }
    EXPECT_TRUE(server.waitFor("<- USER user"));
    EXPECT_EQ(occurrences(server.log(), "<- PASS"), 0);

    MisbehavingFtpServer refusing(Mode::RefuseLogin);
    try {
        openAt(refusing.address(), "user", "password");
        ADD_FAILURE() << "logged in";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::ExtendedError);
        EXPECT_EQ(e.description().value_or(""), "530 Check the user name and password.");
    }
}

}  // namespace
