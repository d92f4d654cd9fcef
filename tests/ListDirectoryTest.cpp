// SPDX-License-Identifier: GPL-3.0-or-later
// Listing remote folders on real servers: proftpd and pyftpdlib answer MLSD, vsftpd only
// LIST; names with blanks and UTF-8 come back byte for byte, and a folder that is not there
// is the server's refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/CInternetSession.h"
#include "platform/CurlListing.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::Field;

namespace {

const InternetTimeouts kTimeouts{5000ms, 5000ms, 5000ms, 2000ms};

// Turns a listing into one text, a line for each entry: "d " or "- ", the name, and the size where
// the server gave one. A size of 0 would still be printed, so a missing number means that the size
// is unknown.
std::string describe(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> names;
    for (const RemoteEntry& e : entries) {
        names.push_back((e.isFolder ? "d " : "- ") + e.name +
                        (e.size ? " " + std::to_string(*e.size) : std::string()));
    }
    // Servers may list in any order; sorting makes the texts comparable. "-" sorts before "d", so
    // files come ahead of folders.
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
        text += name + "\n";
    }
    return text;
}

class ListDirectoryTest : public TrustFixture {
protected:
    // The same folders on every server, listed the same way.
    void listsFolders(CFtpConnection& ftp, const fs::path& root) {
        writeBytes(root / "plain.htm", "12345");
        writeBytes(root / "with space ü.htm", "abc");
        fs::create_directories(root / "sub dir" / "empty");
        writeBytes(root / "sub dir" / "inner.htm", std::string(70'000, 'x'));
        // Opens everything below root to group and others, since a server may read it under
        // another account than the one running the test.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
        }

        std::vector<RemoteEntry> entries;
        // An empty path means the login folder.
        UploadResult result = ftp.ListDirectory("", entries);
        ASSERT_TRUE(result.stored()) << result.reason();
        EXPECT_EQ(describe(entries), "- plain.htm 5\n- with space ü.htm 3\nd sub dir\n");

        result = ftp.ListDirectory("sub dir", entries);
        ASSERT_TRUE(result.stored()) << result.reason();
        EXPECT_EQ(describe(entries), "- inner.htm 70000\nd empty\n");

        // entries still holds the two lines of "sub dir", so finding it empty afterwards shows
        // that the call replaces the old content instead of adding to it.
        result = ftp.ListDirectory("sub dir/empty", entries);
        ASSERT_TRUE(result.stored()) << result.reason();
        EXPECT_TRUE(entries.empty());

        // plain.htm exists but is a file: asking for it as a folder must be refused, not answered
        // with a listing of that one file.
        for (const char* missing : {"missing", "sub dir/missing", "plain.htm"}) {
            SCOPED_TRACE(missing);
            result = ftp.ListDirectory(missing, entries);
            EXPECT_EQ(result.status, UploadResult::Status::Failed);
            EXPECT_EQ(result.kind, FailureKind::Refused) << result.reason();
            EXPECT_FALSE(result.serverReply.empty()) << result.reason();
            EXPECT_TRUE(entries.empty());
        }
        // Still in step, in the login directory.
        expectUpload(ftp, "after.htm", root / "after.htm", "after");
        ASSERT_TRUE(ftp.ListDirectory("", entries).stored());
        EXPECT_EQ(describe(entries),
                  "- after.htm 5\n- plain.htm 5\n- with space ü.htm 3\nd sub dir\n");
    }
};

class PlainListingTest : public ListDirectoryTest, public testing::WithParamInterface<FtpEngine> {
protected:
    std::unique_ptr<CFtpConnection> connect(const std::string& address, const std::string& user,
                                            const std::string& password) {
        session = askingSession(kTimeouts, "", "", false);
        session->useFtpEngine(GetParam());
        return session->GetFtpConnection(address, user, password);
    }
    std::unique_ptr<CInternetSession> session;
};

TEST_P(PlainListingTest, Pyftpdlib) {
    FtpTestServer server;
    auto ftp = connect(server.address(), server.user(), server.password());
    listsFolders(*ftp, server.root());
    ftp->Close();
    EXPECT_TRUE(server.waitFor("FTP session closed"));
    EXPECT_EQ(occurrences(server.log(), "<- FEAT"), 1);
    EXPECT_EQ(occurrences(server.log(), "<- LIST"), 0);
}

TEST_P(PlainListingTest, Vsftpd) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned());
    auto ftp = connect(server.authority(), server.user(), server.password());
    listsFolders(*ftp, server.root());
    EXPECT_EQ(server.commandCount("MLSD"), 0);
    EXPECT_GT(server.commandCount("STAT"), 0);
}

TEST_P(PlainListingTest, Proftpd) {
    if (const auto why = ProftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    ProftpdTestServer server(TestCertificates::get().selfSigned(), "");
    auto ftp = connect(server.address(), server.user(), server.password());
    listsFolders(*ftp, server.root());
    EXPECT_GT(server.commandCount("MLSD"), 0);
    EXPECT_EQ(server.commandCount("LIST"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PlainListingTest, bothFtpEngines(), EngineName());

TEST_F(ListDirectoryTest, VsftpdOverTls) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    auto session = askingSession(kTimeouts, "", "", true);
    auto ftp = session->GetFtpConnection(server.address(), server.user(), server.password());
    listsFolders(*ftp, server.root());
    // MLSD is not even tried and refused here; the listings go straight to LIST.
    EXPECT_EQ(server.commandCount("MLSD"), 0);
}

TEST_F(ListDirectoryTest, ProftpdOverTls) {
    if (const auto why = ProftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    ProftpdTestServer server(TestCertificates::get().signedForLoopback());
    auto session = askingSession(kTimeouts, TestCertificates::get().authority(), "", false);
    auto ftp = session->GetFtpConnection(server.address(), server.user(), server.password());
    listsFolders(*ftp, server.root());
    // Shows that the counter does see commands, which gives the zero for LIST below its meaning.
    EXPECT_GT(server.commandCount("MLSD"), 0);
    EXPECT_EQ(server.commandCount("LIST"), 0);
}

// Lines the real servers above do not give but others do.
TEST(FtpListingTest, ReadsLinesOfOtherServers) {
    std::vector<RemoteEntry> entries;
    // The entries for the folder itself and its parent are dropped, as is the line without facts.
    // Fact names match in any case, and the name starts after the blank that ends the facts, so
    // its own semicolon stays. A link is listed without its size of 4.
    readMlsdListing(
        "type=cdir;perm=el; .\r\ntype=pdir; ..\r\n"
        "Type=File;Size=7;Modify=20250101000000; semi;colon name\r\n"
        "type=OS.unix=symlink;size=4; link\r\nno facts\r\n",
        entries);
    EXPECT_EQ(describe(entries), "- link\n- semi;colon name 7\n");

    entries.clear();
    // Owner "may" looks like a month and must not be taken for the date. The ftp line lacks the
    // group column, so the size has to be found from the date. One blank ends the time, and a
    // second belongs to the name. The total line, "." and the device are dropped, and a link loses
    // its target and size.
    readUnixListing(
        "total 8\n"
        "-rw-r--r-- 1 may 1000 12 Jan  3  2024 old file\n"
        "lrwxrwxrwx 1 u g 4 Dec 25 05:40 link -> target\n"
        "-rw-r--r-- 1 ftp 4096 Feb 29 23:59  leading blank\n"
        "drwxr-xr-x 2 u g 4096 Dec 25 05:40 .\n"
        "crw-rw-rw- 1 u g 1, 3 Dec 25 05:40 null\n",
        entries);
    EXPECT_EQ(describe(entries), "-  leading blank 4096\n- link\n- old file 12\n");
}

// A server's listing may name what cannot be a file of the folder: a path, or a name with a
// line break or NUL in it. None is taken for an entry.
TEST(FtpListingTest, LeavesOutNamesNoFileInTheFolderCanHave) {
    const std::string odd[] = {"../../etc/passwd", "sub/index.html", "a\rb", "evil\r",
                               std::string("nul\0x", 5)};
    std::string mlsd = "type=file;size=1; kept\r\n";
    std::string list = "-rw-r--r-- 1 u g 1 Dec 25 05:40 kept\r\n";
    for (const std::string& name : odd) {
        mlsd += "type=file;size=1; " + name + "\r\n";
        list += "-rw-r--r-- 1 u g 1 Dec 25 05:40 " + name + "\r\n";
    }
    std::vector<RemoteEntry> entries;
    readMlsdListing(mlsd, entries);
    EXPECT_EQ(describe(entries), "- kept 1\n");
    entries.clear();
    readUnixListing(list, entries);
    EXPECT_EQ(describe(entries), "- kept 1\n");
}

}  // namespace
