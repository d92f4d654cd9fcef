// SPDX-License-Identifier: GPL-3.0-or-later
// Making remote folders on each kind of real server: a new folder, one that exists, one
// whose parent is missing, and a path that cannot be sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/CInternetSession.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const InternetTimeouts kTimeouts{5000ms, 5000ms, 5000ms, 2000ms};

class MakeDirectoryTest : public TrustFixture {
protected:
    // What every server must do alike; `root` is the login folder on the server's disk.
    void makesFolders(CFtpConnection& ftp, const fs::path& root) {
        const std::string nested = "new/sub dir ü";
        EXPECT_TRUE(ftp.MakeDirectory("new").stored());
        EXPECT_TRUE(ftp.MakeDirectory("new").stored()) << "one that exists is made already";
        EXPECT_TRUE(ftp.MakeDirectory(nested).stored());
        EXPECT_TRUE(fs::is_directory(root / nested));

        const UploadResult orphan = ftp.MakeDirectory("missing/child");
        EXPECT_EQ(orphan.status, UploadResult::Status::Failed);
        EXPECT_FALSE(orphan.reason().empty());
        EXPECT_FALSE(fs::exists(root / "missing"));

        const UploadResult unsendable = ftp.MakeDirectory("x\r\nDELE new");
        EXPECT_EQ(unsendable.code, InternetError::InvalidRemotePath);

        // The connection is still in step, in the login directory.
        expectUpload(ftp, nested + "/page.htm", root / nested / "page.htm", "<p>page</p>");
    }

    // FTP servers refuse a folder that exists, a file in the way and a missing parent with
    // look-alike replies ("550 File exists", "... does not exist"): only a folder counts as
    // made, and a refusal is given as the folder's, with the server's words.
    void tellsFoldersFromRefusals(CFtpConnection& ftp, const fs::path& root) {
        writeBytes(root / "blocker", "a file where a folder should go");
        struct Case {
            const char* folder;
        };
        for (const Case& c : {Case{"blocker"}, Case{"gone/child"}}) {
            SCOPED_TRACE(c.folder);
            const UploadResult refused = ftp.MakeDirectory(c.folder);
            EXPECT_EQ(refused.status, UploadResult::Status::Failed);
            EXPECT_EQ(refused.kind, FailureKind::Refused);
            EXPECT_TRUE(refused.serverReply.starts_with("550")) << refused.serverReply;
            EXPECT_NE(refused.reason().find(c.folder), std::string::npos) << refused.reason();
        }
        EXPECT_TRUE(fs::is_regular_file(root / "blocker"));
        EXPECT_FALSE(fs::exists(root / "gone"));
        expectUpload(ftp, "after-refusals.htm", root / "after-refusals.htm", "still in step");
    }
};

TEST_F(MakeDirectoryTest, Ftp) {
    FtpTestServer server;
    auto session = askingSession(kTimeouts, "", "", false);
    auto ftp = session->GetFtpConnection(server.address(), server.user(), server.password());
    makesFolders(*ftp, server.root());
    tellsFoldersFromRefusals(*ftp, server.root());
    ftp->Close();
    // (pyftpdlib logs a moment late.)
    EXPECT_TRUE(server.waitFor("FTP session closed"));
    EXPECT_EQ(occurrences(server.log(), "<- MKD new\n"), 2);
    // Into "new" and back; into "missing/child", "blocker" and "gone/child".
    EXPECT_EQ(occurrences(server.log(), "<- CWD"), 5);
}

// vsftpd refuses an existing folder as it refuses one it cannot make; entering the folder
// tells them apart. A folder the account may not write in cannot be made.
TEST_F(MakeDirectoryTest, FtpOverTls) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    auto session = askingSession(kTimeouts, "", "", true);
    auto ftp = session->GetFtpConnection(server.address(), server.user(), server.password());
    makesFolders(*ftp, server.root());
    EXPECT_EQ(server.commandCount("MKD"), 4);
    EXPECT_EQ(server.commandCount("CWD"), 3);  // into "new" and back; into "missing/child"
    tellsFoldersFromRefusals(*ftp, server.root());

    fs::create_directory(server.root() / "locked");
    // Not writable for its owner either: vsftpd may run as the test's own user.
    fs::permissions(server.root() / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                  fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
    const UploadResult locked = ftp->MakeDirectory("locked/sub");
    EXPECT_EQ(locked.status, UploadResult::Status::Failed);
    EXPECT_TRUE(locked.serverReply.starts_with("550")) << locked.serverReply;
    expectUpload(*ftp, "new/after.htm", server.root() / "new" / "after.htm", "after");
}

TEST_F(MakeDirectoryTest, Sftp) {
    SftpTestServer server;
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    auto session = askingSession(kTimeouts, "", config.file("known_hosts"), false);
    auto ftp = session->GetFtpConnection(server.address(), server.user(), server.password());
    makesFolders(*ftp, server.root());
    // An absolute path is taken as it is.
    const fs::path absolute = server.root() / "abs";
    EXPECT_TRUE(ftp->MakeDirectory(absolute.string()).stored());
    EXPECT_TRUE(fs::is_directory(absolute));
}

}  // namespace
