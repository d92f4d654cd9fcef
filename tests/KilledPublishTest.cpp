// SPDX-License-Identifier: GPL-3.0-or-later
// A first publish killed early, with strangers' files already at every path it planned to
// send to (those it reached it replaced): the next run, with the paths it did not reach out
// of the list and removing asked for, leaves every stranger's file as it was, and still
// removes the files the killed run did send; its preview, reading the record as the killed
// run left it, says the same. Over plain FTP (vsftpd, either engine) and SFTP, on one
// connection and several.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/support/FtpEngines.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/RunningQuarvel.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;

namespace {

enum class Over { FtpLibcurl, FtpPipelined, Sftp };

struct Case {
    Over over;
    int connections;
};

// Sent first, and reached before the kill: some of them.
constexpr int kOurs = 400;
// Planned right after, inside the first batches of marks, and never reached.
constexpr int kTheirs = 60;
constexpr char kStranger[] = "somebody else's page";

class KilledPublishTest : public testing::TestWithParam<Case> {
protected:
    TempDir home, local;
    fs::path site = local.path() / "site";
    std::unique_ptr<VsftpdTestServer> vsftpd;
    std::unique_ptr<SftpTestServer> sftp;
    std::string address, user, password;
    fs::path root;

    void SetUp() override {
        if (GetParam().over == Over::Sftp) {
            sftp = std::make_unique<SftpTestServer>();
            fs::create_directories(home.path() / ".ssh");
            writeBytes(home.file(".ssh/known_hosts"), sftp->knownHostsLine() + "\n");
            address = sftp->address();
            user = sftp->user();
            password = sftp->password();
            root = sftp->root();
        } else {
            if (const auto why = VsftpdTestServer::unavailable()) {
                GTEST_SKIP() << *why;
            }
            vsftpd = std::make_unique<VsftpdTestServer>(VsftpdTestServer::Tls::None,
                                                        TestCertificates::get().selfSigned());
            address = vsftpd->authority();
            user = vsftpd->user();
            password = vsftpd->password();
            root = vsftpd->root();
        }
        for (const char* folder : {"www", "www/ours", "www/theirs"}) {
            fs::create_directories(root / folder);
            fs::permissions(root / folder, fs::perms::all);
        }
        for (const char* folder : {"ours", "theirs"}) {
            fs::create_directories(site / folder);
        }
        for (int i = 0; i < kOurs; ++i) {
            writeBytes(site / "ours" / name(i), std::string(700 + i % 13, 'a' + i % 26));
            // Right behind the files sent, in the same batch of uploads: replaced when the
            // run reaches it, else somebody else's.
            writeBytes(root / "www" / "ours" / name(i), kStranger);
            fs::permissions(root / "www" / "ours" / name(i), fs::perms::all);
        }
        for (int i = 0; i < kTheirs; ++i) {
            writeBytes(site / "theirs" / name(i), std::string(900, 'z'));
            writeBytes(root / "www" / "theirs" / name(i), kStranger);
        }
    }

    static std::string name(int i) { return "p" + std::to_string(i) + ".htm"; }
    std::string session(bool withTheirs) const {
        std::string text;
        for (const std::string& line :
             {address, user, password, std::string("/local"), std::string("www"), std::string(),
              std::string("FALSE"), std::string("WEB_FILE_HEADER"),
              std::string("PUBLISH_LIST_HEADER")}) {
            text += line + "\r\n";
        }
        for (int i = 0; i < kOurs; ++i) {
            if (fs::exists(site / "ours" / name(i))) {
                text += (site / "ours" / name(i)).string() + "\r\n";
            }
        }
        for (int i = 0; withTheirs && i < kTheirs; ++i) {
            text += (site / "theirs" / name(i)).string() + "\r\n";
        }
        const std::string file = local.file(withTheirs ? "first.wu" : "second.wu");
        writeBytes(file, text);
        return file;
    }
    std::vector<std::string> flags(const std::string& sessionFile) const {
        std::vector<std::string> args{"--publish",     sessionFile,
                                      "--site-folder", site.string(),
                                      "--connections", std::to_string(GetParam().connections),
                                      "--quiet"};
        if (GetParam().over != Over::Sftp) {
            args.insert(args.end(), {"--ftp-engine", GetParam().over == Over::FtpPipelined
                                                         ? flagOf(FtpEngine::Pipelined)
                                                         : flagOf(FtpEngine::Libcurl)});
        }
        return args;
    }
    std::vector<std::string> environment() const {
        return {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config"),
                "XDG_STATE_HOME=" + home.file("state")};
    }
    // The files the run sent whole so far.
    int sentOfOurs() const {
        int sent = 0;
        for (int i = 0; i < kOurs; ++i) {
            sent += readBytes(root / "www" / "ours" / name(i)) == readBytes(site / "ours" / name(i))
                        ? 1
                        : 0;
        }
        return sent;
    }
};

TEST_P(KilledPublishTest, TheNextRunRemovesOnlyWhatTheKilledOneSent) {
    {
        std::vector<std::string> args = flags(session(true));
        args.insert(args.end(), {"--limit-rate", "60K"});
        RunningQuarvel killed(args, environment(), home.file("out1"), home.file("err1"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sentOfOurs() < 20 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        killed.signal(SIGKILL);
        killed.wait(std::chrono::seconds(10));
    }
    const int sent = sentOfOurs();
    ASSERT_GE(sent, 20) << readBytes(home.file("err1"));
    ASSERT_LT(sent, kOurs) << "the run ended before it was killed";
    for (int i = 0; i < kTheirs; ++i) {
        ASSERT_EQ(readBytes(root / "www" / "theirs" / name(i)), kStranger)
            << "the killed run reached " << name(i);
    }

    // The files the killed run sent whole, out of the list with the strangers' paths: ours,
    // and removed; everything else is sent. The paths it did not reach leave the list too.
    // One it had begun may or may not be known as ours (the server may have opened it
    // before the program heard so): it stays in the list.
    std::vector<std::string> sentNames, unreached;
    for (int i = 0; i < kOurs; ++i) {
        const std::string there = readBytes(root / "www" / "ours" / name(i));
        if (there == kStranger) {
            unreached.push_back(name(i));
            fs::remove(site / "ours" / name(i));
        } else if (there == readBytes(site / "ours" / name(i))) {
            sentNames.push_back(name(i));
        }
    }
    ASSERT_GE(sentNames.size(), 2U);
    ASSERT_FALSE(unreached.empty());
    for (const std::string& gone : {sentNames.front(), sentNames.back()}) {
        fs::remove(site / "ours" / gone);  // deleted locally, and so out of the list
    }
    std::vector<std::string> args = flags(session(false));
    args.push_back("--delete");
    // The preview reads the record as the killed run left it, before any run settled it.
    std::vector<std::string> preview = args;
    preview.erase(std::find(preview.begin(), preview.end(), "--quiet"));
    preview.push_back("--dry-run");
    const ProgramOutcome dry = runQuarvel(home, preview, environment());
    EXPECT_EQ(dry.out.find("theirs/"), std::string::npos) << dry.out;
    for (const std::string& theirs : unreached) {
        EXPECT_EQ(dry.out.find("ours/" + theirs + " ("), std::string::npos) << dry.out;
    }
    for (const std::string& gone : {sentNames.front(), sentNames.back()}) {
        EXPECT_NE(dry.out.find("ours/" + gone), std::string::npos) << dry.out;
    }
    const ProgramOutcome next = runQuarvel(home, args, environment());
    EXPECT_EQ(next.status, 0) << next.err << next.out;
    for (int i = 0; i < kTheirs; ++i) {
        EXPECT_EQ(readBytes(root / "www" / "theirs" / name(i)), kStranger) << name(i);
    }
    for (const std::string& theirs : unreached) {
        EXPECT_EQ(readBytes(root / "www" / "ours" / theirs), kStranger) << theirs;
    }
    for (const std::string& gone : {sentNames.front(), sentNames.back()}) {
        EXPECT_FALSE(fs::exists(root / "www" / "ours" / gone)) << gone << " is not taken as ours";
    }
    for (int i = 0; i < kOurs; ++i) {
        if (fs::exists(site / "ours" / name(i))) {
            EXPECT_EQ(readBytes(root / "www" / "ours" / name(i)),
                      readBytes(site / "ours" / name(i)))
                << name(i);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, KilledPublishTest,
                         testing::Values(Case{Over::FtpLibcurl, 1}, Case{Over::FtpLibcurl, 3},
                                         Case{Over::FtpPipelined, 1}, Case{Over::FtpPipelined, 3},
                                         Case{Over::Sftp, 1}, Case{Over::Sftp, 3}),
                         [](const testing::TestParamInfo<Case>& info) {
                             const char* over = info.param.over == Over::FtpLibcurl ? "Libcurl"
                                                : info.param.over == Over::FtpPipelined
                                                    ? "Pipelined"
                                                    : "Sftp";
                             return std::string(over) + "On" +
                                    std::to_string(info.param.connections);
                         });

}  // namespace
