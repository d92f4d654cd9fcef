// SPDX-License-Identifier: GPL-3.0-or-later
// Republishing a site of many folders to OpenSSH's sshd, whose listings go side by side,
// after the server's folders were changed behind the record's back: a folder removed and
// one the account may no longer read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "tests/support/ChildProcess.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct SshdCase {
    const char* name;
    const char* settings;  // sshd_config lines
    int connections;
};

void PrintTo(const SshdCase& c, std::ostream* os) {
    *os << c.name;
}

class SftpRepublishFoldersTest : public testing::TestWithParam<SshdCase> {
protected:
    void SetUp() override {
        if (const auto why = OpenSshTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        server = std::make_unique<OpenSshTestServer>(std::vector<std::string>{"rsa"},
                                                     OpenSshTestServer::Login::Password,
                                                     GetParam().settings);
        server->makeFolder("www");
        fs::create_directories(home.path() / ".ssh");
        writeBytes(home.file(".ssh/known_hosts"), server->knownHostsLine() + "\n");
        for (int f = 0; f < 60; ++f) {
            for (int i = 0; i < 2; ++i) {
                const std::string name =
                    "d" + std::to_string(f) + "/p" + std::to_string(i) + ".htm";
                fs::create_directories((site / name).parent_path());
                writeBytes(site / name, "page " + name);
                names.push_back(name);
            }
        }
        std::string text;
        for (const std::string& line :
             {server->address(), server->user(), server->password(), std::string("/local"),
              std::string("www"), std::string(), std::string("FALSE"),
              std::string("WEB_FILE_HEADER"), std::string("PUBLISH_LIST_HEADER")}) {
            text += line + "\r\n";
        }
        for (const std::string& name : names) {
            text += (site / name).string() + "\r\n";
        }
        writeBytes(session, text);
        const fs::path folder = home.path() / "config" / "quarvel31";
        fs::create_directories(folder);
        writeBytes(folder / "sites.toml",
                   "[[site]]\nserver = \"" + server->address() + "\"\nuser = \"" + server->user() +
                       "\"\ndirectory = \"www\"\nkeep_folders = true\nsite_folder = \"" +
                       site.string() + "\"\nchanged_only = true\nconnections = " +
                       std::to_string(GetParam().connections) + "\n");
        fs::permissions(folder / "sites.toml", fs::perms::owner_read | fs::perms::owner_write);
    }
    ProgramOutcome run(std::vector<std::string> flags = {}) {
        flags.insert(flags.begin(), {"--publish", session});
        return runQuarvel(home, flags,
                          {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config"),
                           "XDG_STATE_HOME=" + home.file("state"), "SSH_AUTH_SOCK="});
    }
    fs::path remote(const std::string& name) const { return server->root() / "www" / name; }

    TempDir home, local;
    fs::path site = local.path() / "site";
    std::string session = local.file("site.wu");
    std::vector<std::string> names;
    std::unique_ptr<OpenSshTestServer> server;
};

// A removed folder's files are sent again; the files of a folder the server will not list
// are not taken for unchanged: the run fails for them with the server's reason, and sends
// every other file once only.
TEST_P(SftpRepublishFoldersTest, AChangedFolderIsNeverTakenAsRecorded) {
    const ProgramOutcome first = run();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    for (const std::string& name : names) {
        ASSERT_EQ(readBytes(remote(name)), "page " + name) << name;
    }

    fs::remove_all(remote("d3"));
    fs::permissions(remote("d7"), fs::perms::none);
    writeBytes(site / "d9/p0.htm", "changed");
    // A dry run that would remove files changes nothing on the server nor in the record.
    fs::remove(site / "d11/p1.htm");
    const auto serverTree = [&] {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(server->root())) {
            tree[entry.path().string()] = entry.is_regular_file() ? readBytes(entry.path()) : "";
        }
        return tree;
    };
    const auto before = serverTree();
    const ProgramOutcome dry = run({"--dry-run", "--delete"});
    EXPECT_EQ(serverTree(), before) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("d11/p1.htm"), std::string::npos) << dry.out;
    writeBytes(site / "d11/p1.htm", "page d11/p1.htm");
    const ProgramOutcome second = run();
    fs::permissions(remote("d7"), fs::perms::owner_all);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    for (const std::string& name : names) {
        const bool sent = name.rfind("d3/", 0) == 0 || name == "d9/p0.htm";
        const bool unreadable = name.rfind("d7/", 0) == 0;
        EXPECT_EQ(
            second.out.find("File: www/" + name + " successfully transfered.") != std::string::npos,
            sent)
            << name << "\n"
            << second.out;
        if (unreadable) {
            EXPECT_NE(second.err.find(name), std::string::npos) << name << "\n" << second.err;
        }
        EXPECT_EQ(readBytes(remote(name)), readBytes(site / name)) << name;
    }
    const ProgramOutcome third = run();
    EXPECT_EQ(third.status, 0) << third.out << third.err;
}

// A stranger's file where our folder was fails the folder's files with the server's reason;
// when they leave the list, --delete leaves the stranger's file alone.
TEST_P(SftpRepublishFoldersTest, AFileInPlaceOfOurFolderStaysTheStrangers) {
    const ProgramOutcome first = run();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    fs::remove_all(remote("d5"));
    writeBytes(remote("d5"), "stranger");
    writeBytes(site / "d5/p0.htm", "changed");
    const ProgramOutcome second = run();
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(readBytes(remote("d5")), "stranger");

    fs::remove_all(site / "d5");
    std::string text = readBytes(session);
    for (const char* name : {"d5/p0.htm", "d5/p1.htm"}) {
        const std::string line = (site / name).string() + "\r\n";
        text.erase(text.find(line), line.size());
    }
    writeBytes(session, text);
    const ProgramOutcome third = run({"--delete"});
    EXPECT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(readBytes(remote("d5")), "stranger") << third.out;
}

// Files to remove in a folder the server will not list are not taken as gone: the run says
// why they stay, and removes them once the folder can be read again.
TEST_P(SftpRepublishFoldersTest, FilesInAnUnreadableFolderAreNotTakenAsRemoved) {
    const ProgramOutcome first = run();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    fs::remove_all(site / "d7");
    std::string text = readBytes(session);
    for (const char* name : {"d7/p0.htm", "d7/p1.htm"}) {
        const std::string line = (site / name).string() + "\r\n";
        text.erase(text.find(line), line.size());
    }
    writeBytes(session, text);
    fs::permissions(remote("d7"), fs::perms::none);
    const ProgramOutcome held = run({"--delete"});
    fs::permissions(remote("d7"), fs::perms::owner_all);
    EXPECT_EQ(held.status, 1) << held.out << held.err;
    EXPECT_EQ(held.out.find("File: www/d7/p0.htm removed."), std::string::npos) << held.out;
    EXPECT_NE(held.err.find("d7/p0.htm"), std::string::npos) << held.err;
    EXPECT_TRUE(fs::exists(remote("d7/p0.htm")));

    const ProgramOutcome later = run({"--delete"});
    EXPECT_EQ(later.status, 0) << later.out << later.err;
    EXPECT_FALSE(fs::exists(remote("d7/p0.htm"))) << later.out;
    EXPECT_FALSE(fs::exists(remote("d7/p1.htm"))) << later.out;
}

INSTANTIATE_TEST_SUITE_P(Sshd, SftpRepublishFoldersTest,
                         testing::Values(SshdCase{"OneConnection", "", 1},
                                         SshdCase{"SeveralConnections", "", 3},
                                         SshdCase{"OneSessionEach", "MaxSessions 1\n", 2},
                                         SshdCase{"FewStartups", "MaxStartups 1:100:1\n", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
