// SPDX-License-Identifier: GPL-3.0-or-later
// The server check lists the folders of unchanged files and believes only what it read:
// against real servers whose listings a folder's name or a stranger's file name can
// mislead (pure-ftpd takes a STAT path apart at blanks; a name holding CR LF and a reply
// code ends a STAT reply early).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/CInternetSession.h"
#include "publish/PublishRun.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/LimitedFtpServer.h"
#include "tests/support/PureFtpdTestServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const Clock kClock = [] { return std::int64_t{1234567890}; };

enum class Server { Pyftpdlib, PureFtpd };

class ServerListingTest : public testing::TestWithParam<std::tuple<Server, FtpEngine>> {
protected:
    TempDir local, config, state;
    fs::path site = local.path() / "site";
    PathList list;
    CInternetSession internet;
    std::unique_ptr<LimitedFtpServer> pyftpdlib;
    std::unique_ptr<PureFtpdTestServer> pureFtpd;
    std::string address, user, password;
    fs::path root;

    void SetUp() override {
        if (std::get<Server>(GetParam()) == Server::PureFtpd) {
            if (const auto why = PureFtpdTestServer::unavailable()) {
                GTEST_SKIP() << *why;
            }
            pureFtpd = std::make_unique<PureFtpdTestServer>();
            address = pureFtpd->address();
            user = pureFtpd->user();
            password = pureFtpd->password();
            root = pureFtpd->root();
        } else {
            pyftpdlib = std::make_unique<LimitedFtpServer>(LimitedFtpServer::Limits{});
            address = pyftpdlib->address();
            user = pyftpdlib->user();
            password = pyftpdlib->password();
            root = pyftpdlib->root();
        }
        fs::create_directories(root / "www");
        own(root / "www");
    }

    // A file or folder on the server's disk belongs to whoever the server writes as.
    void own(const fs::path& path) {
        struct stat owner {};
        ASSERT_EQ(::stat(root.c_str(), &owner), 0);
        ASSERT_EQ(::chown(path.c_str(), owner.st_uid, owner.st_gid), 0);
    }

    void add(const std::string& relative, const std::string& bytes) {
        const fs::path path = site / relative;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        list.add(path.string());
    }

    struct Run {
        PublishResult result;
        std::string transcript;
    };
    // With the site's folders kept and only changed files sent, after the server check.
    Run publish() {
        SessionState s;
        ScriptedServices ui{s};
        ui.form.serverName = address;
        ui.form.userName = user;
        ui.form.password = password;
        ui.form.publishDirectory = "www";
        s.publishList = list;
        PublishRun run(s, ui, internet, kClock, {});
        SiteOverrides overrides;
        overrides.siteFolder = site.string();
        overrides.changedOnly = true;
        overrides.pipelinedFtp = std::get<FtpEngine>(GetParam()) == FtpEngine::Pipelined;
        run.useSite({config.path().string(), state.path().string()}, overrides);
        Run done{run.run(), {}};
        done.transcript = s.transcript;
        return done;
    }
};

// Folders whose names hold blanks are listed as themselves: a file deleted on the server
// from "img 2" is sent again although "img" beside it holds one of the same name and
// size, and the files of "deep nest" and "Über uns" are found unchanged, run after run.
TEST_P(ServerListingTest, AFolderWithABlankIsListedAsItself) {
    add("index.htm", "home");
    add("img/logo.png", "logo one");
    add("img 2/logo.png", "logo two");
    add("deep nest/a.htm", "a");
    add("Über uns/b.htm", "b");
    ASSERT_EQ(publish().result.transferred, 5);

    fs::remove(root / "www/img 2/logo.png");
    const Run again = publish();
    EXPECT_EQ(again.result.failed, 0) << again.transcript;
    EXPECT_EQ(again.result.transferred, 1) << again.transcript;
    EXPECT_EQ(again.result.unchanged, 4) << again.transcript;
    EXPECT_NE(again.transcript.find("File: www/img 2/logo.png successfully transfered."),
              std::string::npos)
        << again.transcript;
    EXPECT_EQ(readBytes(root / "www/img 2/logo.png"), "logo two");

    const Run third = publish();
    EXPECT_EQ(third.result.unchanged, 5) << third.transcript;
    EXPECT_EQ(third.result.transferred, 0) << third.transcript;
}

// A stranger's file whose name holds CR LF and the line that ends a STAT reply: the
// listing is read another way, the control connection stays in step, and the files after
// it go, on this run and the next.
TEST_P(ServerListingTest, ANameWithALineEndDoesNotBreakTheConnection) {
    add("a.htm", "a");
    add("b.htm", "b");
    add("c.htm", "c");
    ASSERT_EQ(publish().result.transferred, 3);
    const fs::path evil = root / "www" / "evil\r\n213 End of status";
    writeBytes(evil, "not ours");
    own(evil);
    writeBytes(site / "b.htm", "b, changed");

    const Run run = publish();
    EXPECT_EQ(run.result.failed, 0) << run.transcript;
    EXPECT_EQ(run.result.transferred, 1) << run.transcript;
    EXPECT_EQ(run.result.unchanged, 2) << run.transcript;
    EXPECT_EQ(readBytes(root / "www/b.htm"), "b, changed");
    fs::remove(root / "www/c.htm");
    const Run next = publish();
    EXPECT_EQ(next.result.failed, 0) << next.transcript;
    EXPECT_EQ(next.result.transferred, 1) << next.transcript;
    EXPECT_EQ(readBytes(root / "www/c.htm"), "c");
    EXPECT_EQ(readBytes(evil), "not ours");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerListingTest,
                         testing::Combine(testing::Values(Server::Pyftpdlib, Server::PureFtpd),
                                          bothFtpEngines()),
                         [](const auto& info) {
                             return std::string(std::get<Server>(info.param) == Server::PureFtpd
                                                    ? "PureFtpd"
                                                    : "Pyftpdlib") +
                                    nameOf(std::get<FtpEngine>(info.param));
                         });

}  // namespace
