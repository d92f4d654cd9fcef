// SPDX-License-Identifier: GPL-3.0-or-later
// The pipelined FTP engine on real servers with files of a few MiB, some of them into a
// folder the account may not write to: the refused files fail with the server's reason,
// and every other file arrives whole, in clear text and over TLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "publish/PublishRecord.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/PureFtpdTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;

namespace {

class PipelinedRefusedFolderTest : public testing::Test {
protected:
    TempDir home, local;
    fs::path site = local.path() / "site";
    std::string session = local.file("site.wu");
    std::vector<std::string> names;
    std::vector<std::string> trust;  // over TLS: the server's certificate, for every run

    // Files around the size that still goes ahead of the go-ahead, in "open" and in
    // "locked", taking turns so that refusals come between accepted uploads.
    void makeSite(bool withLocked = true) {
        std::mt19937 generator(11);
        const std::int64_t sizes[] = {
            4 * 1024 * 1024, 4 * 1024 * 1024 - 1, 3'000'000, 5000, 4 * 1024 * 1024 + 1, 1'500'000};
        int i = 0;
        for (const std::int64_t size : sizes) {
            for (const char* folder : {"open", "locked"}) {
                if (!withLocked && std::string(folder) == "locked") {
                    continue;
                }
                const std::string name = std::string(folder) + "/f" + std::to_string(i++) + ".bin";
                std::string bytes(static_cast<std::size_t>(size), '\0');
                for (auto& b : bytes) {
                    b = static_cast<char>(generator());
                }
                fs::create_directories((site / name).parent_path());
                writeBytes(site / name, bytes);
                names.push_back(name);
            }
        }
    }
    void writeSession(const std::string& server, const std::string& user,
                      const std::string& password, bool keepFolders = true) {
        std::string text;
        for (const std::string& line :
             {server, user, password, std::string("/local"), std::string("www"), std::string(),
              std::string("FALSE"), std::string("WEB_FILE_HEADER"),
              std::string("PUBLISH_LIST_HEADER")}) {
            text += line + "\r\n";
        }
        for (const std::string& name : names) {
            text += (site / name).string() + "\r\n";
        }
        writeBytes(session, text);
        const fs::path folder = home.path() / "config" / "quarvel31";
        fs::create_directories(folder);
        writeBytes(
            folder / "sites.toml",
            "[[site]]\nserver = \"" + server + "\"\nuser = \"" + user +
                "\"\ndirectory = \"www\"\nkeep_folders = " + (keepFolders ? "true" : "false") +
                "\n"
                "site_folder = \"" +
                site.string() + "\"\nconnections = 2\nftp_engine = \"pipelined\"\n");
        fs::permissions(folder / "sites.toml", fs::perms::owner_read | fs::perms::owner_write);
    }
    ProgramOutcome run(std::vector<std::string> flags = {}) {
        flags.insert(flags.begin(), {"--publish", session});
        flags.insert(flags.end(), trust.begin(), trust.end());
        return runQuarvel(
            home, flags,
            {"XDG_CONFIG_HOME=" + home.file("config"), "XDG_STATE_HOME=" + home.file("state")});
    }
    // The server's "www/open" takes files, its "www/locked" refuses them.
    static void prepare(const fs::path& root) {
        fs::create_directories(root / "www" / "open");
        fs::create_directories(root / "www" / "locked");
        fs::permissions(root / "www", fs::perms::all);
        fs::permissions(root / "www" / "open", fs::perms::all);
        fs::permissions(root / "www" / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                     fs::perms::group_read | fs::perms::group_exec |
                                                     fs::perms::others_read |
                                                     fs::perms::others_exec);
    }
    void expectOutcome(const ProgramOutcome& outcome, const fs::path& root) {
        EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
        for (const std::string& name : names) {
            const std::string remote = "www/" + name;
            const bool refused = name.rfind("locked/", 0) == 0;
            EXPECT_EQ(outcome.out.find("File: " + remote + " successfully transfered.") ==
                          std::string::npos,
                      refused)
                << remote << "\n"
                << outcome.out << outcome.err;
            if (refused) {
                EXPECT_FALSE(fs::exists(root / remote)) << remote;
                EXPECT_NE(outcome.err.find(fs::path(name).filename().string()), std::string::npos)
                    << remote << "\n"
                    << outcome.err;
            } else {
                EXPECT_TRUE(readBytes(root / remote) == readBytes(site / name)) << remote;
            }
        }
        // The second run sends the refused files alone again, and they fail again.
        const ProgramOutcome again = run({"--changed-only"});
        EXPECT_EQ(again.status, 1) << again.out << again.err;
        for (const std::string& name : names) {
            const bool refused = name.rfind("locked/", 0) == 0;
            EXPECT_EQ(again.out.find("File: www/" + name + " successfully transfered.") ==
                          std::string::npos,
                      true)
                << name << "\n"
                << again.out;
            if (!refused) {
                EXPECT_TRUE(readBytes(root / "www" / name) == readBytes(site / name)) << name;
            }
        }
    }
};

TEST_F(PipelinedRefusedFolderTest, OnVsftpdInClearText) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned());
    prepare(server.root());
    makeSite();
    writeSession(server.authority(), server.user(), server.password());
    expectOutcome(run(), server.root());
}

TEST_F(PipelinedRefusedFolderTest, OnVsftpdOverTls) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned());
    prepare(server.root());
    trust = {"--trust",
             TestCertificates::fingerprint(TestCertificates::get().selfSigned().certificate)};
    makeSite();
    writeSession(server.address(), server.user(), server.password());
    expectOutcome(run(), server.root());
}

TEST_F(PipelinedRefusedFolderTest, OnProftpdOverTls13) {
    if (const auto why = ProftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    ProftpdTestServer server(TestCertificates::get().selfSigned(), "TLSv1.3");
    prepare(server.root());
    trust = {"--trust",
             TestCertificates::fingerprint(TestCertificates::get().selfSigned().certificate)};
    makeSite();
    writeSession(server.address(), server.user(), server.password());
    expectOutcome(run(), server.root());
}

TEST_F(PipelinedRefusedFolderTest, OnPureFtpdInClearText) {
    if (const auto why = PureFtpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    PureFtpdTestServer server;
    prepare(server.root());
    makeSite();
    writeSession(server.address(), server.user(), server.password());
    expectOutcome(run(), server.root());
}

// pyftpdlib may keep less of what came ahead of its go-ahead: each such file goes again,
// and the site still arrives whole.
TEST_F(PipelinedRefusedFolderTest, OnPyftpdlibEveryFileArrivesWhole) {
    FtpTestServer server;
    fs::create_directories(server.root() / "www" / "open");
    makeSite(false);
    writeSession(server.address(), server.user(), server.password());
    const ProgramOutcome outcome = run();
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    for (const std::string& name : names) {
        EXPECT_TRUE(readBytes(server.root() / "www" / name) == readBytes(site / name)) << name;
    }
    const ProgramOutcome again = run({"--changed-only"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// A refusal that comes after the server's go-ahead, while a file sent ahead waits for room,
// may follow a file the server cut short: that file stays ours, to be replaced or removed.
TEST_F(PipelinedRefusedFolderTest, ARefusalAfterTheGoAheadKeepsTheFileOurs) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::FullAfterData, 1);
    names = {"big.bin"};
    fs::create_directories(site);
    writeBytes(site / "big.bin", std::string(4 * 1024 * 1024, 'b'));
    writeSession(server.address(), "user", "password", false);
    const ProgramOutcome outcome = run();
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find("552 Disk full"), std::string::npos) << outcome.err;
    std::string error;
    const auto record = PublishRecord::open(home.file("state") + "/quarvel31", error);
    ASSERT_NE(record, nullptr) << error;
    OwnedFiles owned;
    ASSERT_TRUE(record->owned({server.address(), "user", "www"}, owned)) << record->lastError();
    EXPECT_EQ(owned.count("www/big.bin"), 1u) << outcome.out << server.log();
}

// A stranger's file that the server will not let us replace stays the stranger's: when it
// leaves the publish list, --delete leaves it on the server.
// Ours small (its data all ahead of the refusal) or of a few MiB (waiting for room when the
// refusal comes).
struct Upload {
    const char* server;  // "vsftpd" or "pure-ftpd"
    const char* engine;
    std::size_t size;
};

void PrintTo(const Upload& u, std::ostream* os) {
    *os << u.server << " " << u.engine << " " << u.size;
}

class StrangersFileTest : public PipelinedRefusedFolderTest,
                          public testing::WithParamInterface<Upload> {};

TEST_P(StrangersFileTest, ARefusedUploadMakesNoFileOurs) {
    std::unique_ptr<VsftpdTestServer> vsftpd;
    std::unique_ptr<PureFtpdTestServer> pureFtpd;
    fs::path root;
    std::string address, user, password;
    if (std::string(GetParam().server) == "vsftpd") {
        if (const auto why = VsftpdTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        vsftpd = std::make_unique<VsftpdTestServer>(VsftpdTestServer::Tls::None,
                                                    TestCertificates::get().selfSigned());
        root = vsftpd->root();
        address = vsftpd->authority();
        user = vsftpd->user();
        password = vsftpd->password();
    } else {
        if (const auto why = PureFtpdTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        pureFtpd = std::make_unique<PureFtpdTestServer>();
        root = pureFtpd->root();
        address = pureFtpd->address();
        user = pureFtpd->user();
        password = pureFtpd->password();
    }
    fs::create_directories(root / "www" / "open");
    fs::permissions(root / "www", fs::perms::all);
    fs::permissions(root / "www" / "open", fs::perms::all);
    const fs::path strangers = root / "www" / "open" / "s.htm";
    writeBytes(strangers, "stranger");
    fs::permissions(strangers,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    names = {"open/s.htm", "open/a.htm"};
    fs::create_directories(site / "open");
    writeBytes(site / "open/s.htm", std::string(GetParam().size, 'o'));
    writeBytes(site / "open/a.htm", "ours");
    writeSession(address, user, password);
    const ProgramOutcome first = run({"--ftp-engine", GetParam().engine});
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_EQ(readBytes(strangers), "stranger");

    names = {"open/a.htm"};
    fs::remove(site / "open/s.htm");
    writeSession(address, user, password);
    const ProgramOutcome second = run({"--ftp-engine", GetParam().engine, "--delete"});
    EXPECT_EQ(readBytes(strangers), "stranger") << second.out << second.err;
    EXPECT_EQ(readBytes(root / "www" / "open" / "a.htm"), "ours");
}

// vsftpd lists a folder it may not open as empty, with a 226: the files to remove in it
// are not taken as gone.
// The folder may be entered but not read, or neither.
struct Unreadable {
    const char* engine;
    fs::perms perms;
};

void PrintTo(const Unreadable& u, std::ostream* os) {
    *os << u.engine << " " << static_cast<int>(u.perms);
}

class UnreadableFolderTest : public PipelinedRefusedFolderTest,
                             public testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableFolderTest, FilesInItAreNotTakenAsRemoved) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned());
    fs::create_directories(server.root() / "www");
    fs::permissions(server.root() / "www", fs::perms::all);
    names = {"a.htm", "open/b.htm"};
    fs::create_directories(site / "open");
    writeBytes(site / "a.htm", "a");
    writeBytes(site / "open/b.htm", "b");
    writeSession(server.authority(), server.user(), server.password());
    const ProgramOutcome first = run({"--ftp-engine", GetParam().engine});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    names = {"a.htm"};
    writeSession(server.authority(), server.user(), server.password());
    fs::permissions(server.root() / "www" / "open", GetParam().perms);
    const ProgramOutcome held = run({"--ftp-engine", GetParam().engine, "--delete"});
    fs::permissions(server.root() / "www" / "open", fs::perms::all);
    EXPECT_EQ(held.status, 1) << held.out << held.err;
    EXPECT_EQ(held.out.find("open/b.htm removed"), std::string::npos) << held.out << held.err;
    EXPECT_NE(held.err.find("open/b.htm"), std::string::npos) << held.err;
    const ProgramOutcome later = run({"--ftp-engine", GetParam().engine, "--delete"});
    EXPECT_FALSE(fs::exists(server.root() / "www" / "open" / "b.htm")) << later.out << later.err;
}

constexpr fs::perms kEnterOnly =
    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

INSTANTIATE_TEST_SUITE_P(Engines, UnreadableFolderTest,
                         testing::Values(Unreadable{"libcurl", kEnterOnly},
                                         Unreadable{"pipelined", kEnterOnly},
                                         Unreadable{"libcurl", fs::perms::none},
                                         Unreadable{"pipelined", fs::perms::none}));

INSTANTIATE_TEST_SUITE_P(Engines, StrangersFileTest,
                         testing::Values(Upload{"vsftpd", "libcurl", 40},
                                         Upload{"vsftpd", "pipelined", 40},
                                         Upload{"vsftpd", "pipelined", 4 * 1024 * 1024},
                                         Upload{"pure-ftpd", "libcurl", 40},
                                         Upload{"pure-ftpd", "pipelined", 40},
                                         Upload{"pure-ftpd", "pipelined", 4 * 1024 * 1024}));

}  // namespace
