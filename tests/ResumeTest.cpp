// SPDX-License-Identifier: GPL-3.0-or-later
// A large upload under a temporary name that a stop or a kill cut off goes on where the
// server's copy ends, and only when the local file is still the one that was being sent;
// against real servers, over FTP, FTP with TLS and SFTP, with one connection and with
// several.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "platform/CInternetSession.h"
#include "publish/PublishRecord.h"
#include "publish/PublishRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/LimitedFtpServer.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/PureFtpdTestServer.h"
#include "tests/support/RunningQuarvel.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Clock kClock = [] { return std::int64_t{1234567890}; };
constexpr std::size_t kBig = 64 * 1024 * 1024;
constexpr std::uint64_t kSlow = 16 * 1024 * 1024;  // bytes a second: four seconds for kBig

// Ftp is pyftpdlib, Ftps and VsftpdPlain vsftpd, Proftpd over TLS.
enum class Protocol { Ftp, Ftps, Sftp, Proftpd, ProftpdPlain, VsftpdPlain, PureFtpd };

// The size of our temporary file for `name` in `folder` on the server's disk; 0 when
// there is none.
std::uint64_t temporarySize(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with("." + name + ".quarvel-") && file.ends_with(".tmp")) {
            return entry.file_size(error);
        }
    }
    return 0;
}

// Whether anything of ours under a temporary name is left in the folder.
bool temporariesLeft(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".quarvel-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waits until `holds` or `patience` runs out; whether it held.
bool waitUntil(const std::function<bool()>& holds, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The size of big.bin's temporary file once the server has stopped writing to it (it may
// still be writing what reached it before a stop).
std::uint64_t settledTemporarySize(const fs::path& folder) {
    std::uint64_t settled = 0;
    waitUntil(
        [&] {
            const std::uint64_t now = temporarySize(folder, "big.bin");
            std::this_thread::sleep_for(100ms);
            return std::exchange(settled, now) == now;
        },
        5s);
    return settled;
}

class ResumeTest : public testing::Test {
protected:
    TempDir local, config, state;
    fs::path site = local.path() / "site";
    PathList list;
    std::unique_ptr<LimitedFtpServer> ftp;
    std::unique_ptr<SftpTestServer> sftp;
    std::unique_ptr<VsftpdTestServer> ftps;
    std::unique_ptr<ProftpdTestServer> proftpd;
    std::unique_ptr<PureFtpdTestServer> pureFtpd;
    std::unique_ptr<CInternetSession> internet;
    std::string address, user, password;
    fs::path root;
    FtpEngine engine = FtpEngine::Libcurl;  // what plain FTP goes over

    // The account and folder of the server just started.
    template <typename Server>
    void use(const Server& server) {
        address = server.address();
        user = server.user();
        password = server.password();
        root = server.root();
    }

    void start(Protocol protocol, LimitedFtpServer::Limits limits = {}) {
        const InternetTimeouts timeouts{5000ms, 5000ms, 5000ms, 2000ms};
        if (protocol == Protocol::Ftp) {
            ftp = std::make_unique<LimitedFtpServer>(std::move(limits));
            use(*ftp);
            internet = std::make_unique<CInternetSession>();
        } else if (protocol == Protocol::VsftpdPlain) {
            ftps = std::make_unique<VsftpdTestServer>(VsftpdTestServer::Tls::None,
                                                      TestCertificates::get().selfSigned());
            use(*ftps);
            address = ftps->authority();
            internet = std::make_unique<CInternetSession>("quarvel31", timeouts);
        } else if (protocol == Protocol::PureFtpd) {
            pureFtpd = std::make_unique<PureFtpdTestServer>();
            use(*pureFtpd);
            internet = std::make_unique<CInternetSession>("quarvel31", timeouts);
        } else if (protocol == Protocol::Ftps || protocol == Protocol::Proftpd ||
                   protocol == Protocol::ProftpdPlain) {
            if (protocol == Protocol::Ftps) {
                ftps = std::make_unique<VsftpdTestServer>(VsftpdTestServer::Tls::Explicit,
                                                          TestCertificates::get().selfSigned());
                use(*ftps);
            } else {
                proftpd = std::make_unique<ProftpdTestServer>(
                    TestCertificates::get().selfSigned(),
                    protocol == Protocol::Proftpd ? "TLSv1.2 TLSv1.3" : "");
                use(*proftpd);
            }
            internet = std::make_unique<CInternetSession>(
                "quarvel31", timeouts, TrustSettings{config.path().string(), "", ""});
            internet->trustForThisSession(
                TestCertificates::fingerprint(TestCertificates::get().selfSigned().certificate));
        } else {
            sftp = std::make_unique<SftpTestServer>();
            writeBytes(config.file("known_hosts"), sftp->knownHostsLine() + "\n");
            use(*sftp);
            internet = std::make_unique<CInternetSession>(
                "quarvel31", timeouts,
                TrustSettings{config.path().string(), "", config.file("known_hosts")});
        }
        // The folder belongs to whoever the server writes as.
        fs::create_directories(root / "www");
        struct stat owner {};
        ASSERT_EQ(::stat(root.c_str(), &owner), 0);
        ASSERT_EQ(::chown((root / "www").c_str(), owner.st_uid, owner.st_gid), 0);
    }

    std::string add(const std::string& name, const std::string& bytes) {
        const fs::path path = site / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        list.add(path.string());
        return path.string();
    }

    struct Run {
        PublishResult result;
        std::string transcript;
    };
    // A run with temporary names; with `stopAt`, stopped once the server holds that much
    // of big.bin under its temporary name, the uploads kept to kSlow meanwhile.
    Run publish(int connections, std::uint64_t stopAt = 0) {
        SessionState s;
        ScriptedServices ui{s};
        ui.form.serverName = address;
        ui.form.userName = user;
        ui.form.password = password;
        ui.form.publishDirectory = "www";
        s.publishList = list;
        PublishRun run(s, ui, *internet, kClock, {});
        SiteOverrides overrides;
        overrides.connections = connections;
        overrides.temporaryNames = true;
        overrides.changedOnly = true;
        overrides.pipelinedFtp = engine == FtpEngine::Pipelined;
        if (stopAt > 0) {
            overrides.limitRate = kSlow;
        }
        run.useSite({config.path().string(), state.path().string()}, overrides);
        std::thread stopper;
        if (stopAt > 0) {
            stopper = std::thread([&] {
                waitUntil([&] { return temporarySize(root / "www", "big.bin") >= stopAt; }, 30s);
                run.stop();
            });
        }
        Run done{run.run(), {}};
        if (stopper.joinable()) {
            stopper.join();
        }
        done.transcript = s.transcript;
        return done;
    }

    std::unique_ptr<PublishRecord> record() {
        std::string error;
        auto opened = PublishRecord::open(state.path().string(), error);
        EXPECT_TRUE(opened) << error;
        return opened;
    }
    Destination destination() const { return {address, user, "www"}; }

    // How many bytes the run said it found on the server; 0 when it did not resume.
    static std::uint64_t resumedFrom(const std::string& transcript) {
        const std::string lead = "Resumed: the first ";
        const auto at = transcript.find(lead);
        return at == std::string::npos ? 0 : std::stoull(transcript.substr(at + lead.size()));
    }

    // Whether pyftpdlib logs, within a few seconds, a transfer of big.bin with that command
    // and that many bytes; with no bytes given, the first such transfer's bytes.
    bool ftpLogged(const std::string& command, std::uint64_t bytes) const {
        return waitUntil(
            [&] {
                const std::string log = ftp->log();
                for (auto at = log.find("] " + command + " "); at != std::string::npos;
                     at = log.find("] " + command + " ", at + 1)) {
                    const std::string line = log.substr(at, log.find('\n', at) - at);
                    if (line.find("/www/.big.bin.quarvel-") != std::string::npos &&
                        line.find(" bytes=" + std::to_string(bytes) + " ") != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            5s);
    }
};

struct Case {
    Protocol protocol;
    int connections;
    FtpEngine engine = FtpEngine::Libcurl;
};

const char* nameOf(Protocol protocol) {
    switch (protocol) {
        case Protocol::Ftp:
            return "Ftp";
        case Protocol::Ftps:
            return "Ftps";
        case Protocol::Sftp:
            return "Sftp";
        case Protocol::Proftpd:
            return "Proftpd";
        case Protocol::ProftpdPlain:
            return "ProftpdPlain";
        case Protocol::VsftpdPlain:
            return "VsftpdPlain";
        case Protocol::PureFtpd:
            return "PureFtpd";
    }
    return "";
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << nameOf(c.protocol) << " with " << c.connections << " connection"
         << (c.connections == 1 ? "" : "s") << " over " << nameOf(c.engine);
}

class StoppedUploadTest : public ResumeTest, public testing::WithParamInterface<Case> {};

// The second run asks for the size of the partial copy, finds the local file unchanged
// and sends only what follows. The start of the server's copy is spoilt between the runs:
// it is still spoilt afterwards, which shows that it was not sent again.
TEST_P(StoppedUploadTest, GoesOnFromWhatTheServerHolds) {
    if (GetParam().protocol == Protocol::Ftps || GetParam().protocol == Protocol::VsftpdPlain) {
        if (const auto why = VsftpdTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
    }
    if (GetParam().protocol == Protocol::PureFtpd) {
        if (const auto why = PureFtpdTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
    }
    engine = GetParam().engine;
    start(GetParam().protocol);
    const int connections = GetParam().connections;
    const std::string big = add("big.bin", randomBytes(kBig, 1));
    for (int i = 0; i < 3; ++i) {
        add("page" + std::to_string(i) + ".htm", "page " + std::to_string(i));
    }
    const Run stopped = publish(connections, 24 * 1024 * 1024);
    ASSERT_TRUE(stopped.result.stopped) << stopped.transcript;
    ASSERT_FALSE(fs::exists(root / "www/big.bin"));
    const fs::path folder = root / "www";
    ASSERT_GE(temporarySize(folder, "big.bin"), 24u * 1024 * 1024);
    settledTemporarySize(folder);
    fs::path partial;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".big.bin.quarvel-")) {
            partial = entry.path();
        }
    }
    {
        std::fstream spoil(partial, std::ios::in | std::ios::out | std::ios::binary);
        spoil.write(std::string(4096, '\0').data(), 4096);
    }

    const Run resumed = publish(connections);
    EXPECT_EQ(resumed.result.failed, 0) << resumed.transcript;
    EXPECT_FALSE(resumed.result.stopped);
    const std::uint64_t from = resumedFrom(resumed.transcript);
    EXPECT_GE(from, 24u * 1024 * 1024) << resumed.transcript;
    EXPECT_LT(from, kBig);
    std::string expected = readBytes(big);
    expected.replace(0, 4096, std::string(4096, '\0'));
    EXPECT_TRUE(readBytes(folder / "big.bin") == expected);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readBytes(folder / ("page" + std::to_string(i) + ".htm")),
                  "page " + std::to_string(i));
    }
    if (ftp) {
        EXPECT_TRUE(ftpLogged("APPE", kBig - from)) << ftp->log();
    }
    if (ftps) {
        EXPECT_EQ(ftps->commandCount("APPE"), 1) << ftps->log();
    }
    EXPECT_FALSE(temporariesLeft(folder));
    auto kept = record();
    std::vector<std::string> temporaries{"x"};
    std::vector<PartialUpload> partials{{}};
    ASSERT_TRUE(kept->temporaries(destination(), temporaries));
    ASSERT_TRUE(kept->partials(destination(), partials));
    EXPECT_TRUE(temporaries.empty());
    EXPECT_TRUE(partials.empty());
    // The record holds the hash of the local file, all of whose bytes the run read.
    RecordedFiles files;
    ASSERT_TRUE(kept->files(destination(), files));
    EXPECT_EQ(files.at("www/big.bin").hash, hashOfBytes(readBytes(big)));

    // With the file in place, the next run finds it unchanged.
    EXPECT_EQ(publish(connections).result.unchanged, 4);
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedUploadTest,
                         testing::Values(Case{Protocol::Ftp, 1}, Case{Protocol::Ftp, 4},
                                         Case{Protocol::Ftp, 1, FtpEngine::Pipelined},
                                         Case{Protocol::Ftp, 4, FtpEngine::Pipelined},
                                         Case{Protocol::VsftpdPlain, 1},
                                         Case{Protocol::VsftpdPlain, 1, FtpEngine::Pipelined},
                                         Case{Protocol::PureFtpd, 1},
                                         Case{Protocol::PureFtpd, 1, FtpEngine::Pipelined},
                                         Case{Protocol::Ftps, 1}, Case{Protocol::Ftps, 4},
                                         Case{Protocol::Ftps, 1, FtpEngine::Pipelined},
                                         Case{Protocol::Sftp, 1}, Case{Protocol::Sftp, 4}),
                         [](const auto& info) {
                             return std::string(nameOf(info.param.protocol)) +
                                    std::to_string(info.param.connections) +
                                    (info.param.engine == FtpEngine::Pipelined ? "Pipelined" : "");
                         });

// The scenarios of plain FTP that hold over either engine.
class ResumeEngineTest : public ResumeTest, public testing::WithParamInterface<FtpEngine> {
protected:
    void SetUp() override { engine = GetParam(); }
};

// A local file that is no longer what was being sent is sent whole: one with new content
// and a new time, and one whose start changed with its time put back (only the content's
// hash tells that one).
TEST_P(ResumeEngineTest, AFileThatChangedSinceIsSentWhole) {
    struct Change {
        const char* what;
        bool timePutBack;
    };
    for (const Change change :
         {Change{"new content and time", false}, Change{"new start, time put back", true}}) {
        SCOPED_TRACE(change.what);
        start(Protocol::Ftp);
        list = PathList();
        const std::string big = add("big.bin", randomBytes(kBig, 2));
        struct stat before {};
        ASSERT_EQ(::stat(big.c_str(), &before), 0);
        ASSERT_TRUE(publish(1, 24 * 1024 * 1024).result.stopped);

        std::string changed = readBytes(big);
        changed.replace(0, 1024 * 1024, randomBytes(1024 * 1024, 3));
        writeBytes(big, changed);
        if (change.timePutBack) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
        }
        const Run run = publish(1);
        EXPECT_EQ(run.result.transferred, 1) << run.transcript;
        EXPECT_EQ(resumedFrom(run.transcript), 0u) << run.transcript;
        EXPECT_TRUE(readBytes(root / "www/big.bin") == changed);
        EXPECT_TRUE(ftpLogged("STOR", kBig)) << ftp->log();
        EXPECT_EQ(ftp->log().find("APPE"), std::string::npos);
        EXPECT_FALSE(temporariesLeft(root / "www"));
    }
}

// A server that refuses APPE gets the whole file in the same run, not a failure.
TEST_P(ResumeEngineTest, AServerThatDoesNotAppendGetsTheWholeFile) {
    const std::string refuse = local.file("refuse-append");
    start(Protocol::Ftp, {.refuseAppendWhile = refuse});
    const std::string big = add("big.bin", randomBytes(kBig, 5));
    ASSERT_TRUE(publish(1, 24 * 1024 * 1024).result.stopped);
    writeBytes(refuse, "");

    const Run run = publish(1);
    EXPECT_EQ(run.result.transferred, 1) << run.transcript;
    EXPECT_EQ(resumedFrom(run.transcript), 0u) << run.transcript;
    EXPECT_TRUE(readBytes(root / "www/big.bin") == readBytes(big));
    EXPECT_TRUE(ftpLogged("STOR", kBig)) << ftp->log();
    EXPECT_FALSE(temporariesLeft(root / "www"));
}

INSTANTIATE_TEST_SUITE_P(Engines, ResumeEngineTest, bothFtpEngines(), EngineName());

// A partial copy that is not what the server says it is, or not what was sent, or an
// appended copy that did not come out whole: the whole file goes in the same run, the
// transcript says why, and the next run finds it unchanged.
struct UntrustedCopy {
    const char* name;
    Protocol protocol;
    LimitedFtpServer::Limits limits;
    bool spoilEnd;  // 16 bytes near the end of the partial copy overwritten, its size kept
    FtpEngine engine = FtpEngine::Libcurl;
};

class UntrustedCopyTest : public ResumeTest, public testing::WithParamInterface<UntrustedCopy> {};

TEST_P(UntrustedCopyTest, IsReplacedByTheWholeFile) {
    engine = GetParam().engine;
    start(GetParam().protocol, GetParam().limits);
    const std::string big = add("big.bin", randomBytes(kBig, 7));
    ASSERT_TRUE(publish(1, 24 * 1024 * 1024).result.stopped);
    const fs::path folder = root / "www";
    if (GetParam().spoilEnd) {
        const std::uint64_t settled = settledTemporarySize(folder);
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with(".big.bin.quarvel-")) {
                std::fstream spoil(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
                spoil.seekp(static_cast<std::streamoff>(settled - 1000));
                spoil.write(std::string(16, '\0').data(), 16);
            }
        }
    }

    const Run run = publish(1);
    EXPECT_EQ(run.result.failed, 0) << run.transcript;
    EXPECT_EQ(run.result.transferred, 1) << run.transcript;
    EXPECT_EQ(resumedFrom(run.transcript), 0u) << run.transcript;
    EXPECT_NE(run.transcript.find("the whole file was sent"), std::string::npos) << run.transcript;
    EXPECT_TRUE(readBytes(folder / "big.bin") == readBytes(big));
    EXPECT_FALSE(temporariesLeft(folder));
    EXPECT_EQ(publish(1).result.unchanged, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UntrustedCopyTest,
    testing::Values(
        UntrustedCopy{"SizeFarTooSmall", Protocol::Ftp, {.sizeLie = "5"}, false},
        UntrustedCopy{"SizeTooLarge", Protocol::Ftp, {.sizeLie = "41943040"}, false},
        UntrustedCopy{"SizeWithTrailingText", Protocol::Ftp, {.sizeLie = "5 bytes"}, false},
        UntrustedCopy{"AppendLosesItsEnd", Protocol::Ftp, {.appendShortBy = 1000}, false},
        UntrustedCopy{"EndChangedFtp", Protocol::Ftp, {}, true},
        UntrustedCopy{"SizeFarTooSmallPipelined",
                      Protocol::Ftp,
                      {.sizeLie = "5"},
                      false,
                      FtpEngine::Pipelined},
        UntrustedCopy{"SizeTooLargePipelined",
                      Protocol::Ftp,
                      {.sizeLie = "41943040"},
                      false,
                      FtpEngine::Pipelined},
        UntrustedCopy{"SizeWithTrailingTextPipelined",
                      Protocol::Ftp,
                      {.sizeLie = "5 bytes"},
                      false,
                      FtpEngine::Pipelined},
        UntrustedCopy{"AppendLosesItsEndPipelined",
                      Protocol::Ftp,
                      {.appendShortBy = 1000},
                      false,
                      FtpEngine::Pipelined},
        UntrustedCopy{"EndChangedPipelined", Protocol::Ftp, {}, true, FtpEngine::Pipelined},
        UntrustedCopy{"EndChangedSftp", Protocol::Sftp, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// proftpd takes no APPE by default (AllowStoreRestart off): the file goes whole in the same
// run, and the transcript names the refusal; a later run finds it in place.
class ProftpdResumeTest : public ResumeTest, public testing::WithParamInterface<Case> {};

TEST_P(ProftpdResumeTest, RefusingToAppendGetsTheWholeFile) {
    if (const auto why = ProftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    engine = GetParam().engine;
    start(GetParam().protocol);
    const std::string big = add("big.bin", randomBytes(kBig, 6));
    add("after.htm", "after");
    const Run stopped = publish(1, 24 * 1024 * 1024);
    ASSERT_TRUE(stopped.result.stopped) << stopped.transcript;
    add("zz.htm", "after the big one");  // goes on the same connection after it

    const Run run = publish(1);
    EXPECT_EQ(run.result.failed, 0) << run.transcript;
    // A connection that carries several uploads at once may have been stopped before the
    // small one was renamed into place: it goes again.
    const bool afterSent =
        stopped.transcript.find("File: www/after.htm successfully") != std::string::npos;
    EXPECT_EQ(run.result.transferred, afterSent ? 2 : 3) << run.transcript << proftpd->log();
    EXPECT_EQ(resumedFrom(run.transcript), 0u) << run.transcript;
    EXPECT_NE(run.transcript.find("did not take the rest of the copy an earlier run left"),
              std::string::npos)
        << run.transcript;
    EXPECT_TRUE(readBytes(root / "www/big.bin") == readBytes(big));
    EXPECT_EQ(readBytes(root / "www/after.htm"), "after");
    EXPECT_EQ(readBytes(root / "www/zz.htm"), "after the big one");
    EXPECT_FALSE(temporariesLeft(root / "www")) << proftpd->log();
    EXPECT_EQ(publish(1).result.unchanged, 3);
}

INSTANTIATE_TEST_SUITE_P(Servers, ProftpdResumeTest,
                         testing::Values(Case{Protocol::Proftpd, 1},
                                         Case{Protocol::ProftpdPlain, 1},
                                         Case{Protocol::ProftpdPlain, 1, FtpEngine::Pipelined}),
                         [](const auto& info) {
                             return std::string(nameOf(info.param.protocol)) +
                                    nameOf(info.param.engine);
                         });

// A killed run writes nothing at its end: what the next one has to go on with is the last
// note it made on the way (every 16 MiB). The batch program is killed once the server holds
// 40 MiB, and the next run sends no more than the remaining 24; over either engine.
TEST_P(ResumeEngineTest, AKilledRunIsResumedFromItsLastNote) {
    start(Protocol::Ftp);
    TempDir home;
    const std::string big = add("big.bin", randomBytes(kBig, 4));
    std::string text;
    for (const std::string& line :
         {address, user, password, std::string("/local"), std::string("www"), std::string(),
          std::string("FALSE"), std::string("WEB_FILE_HEADER"), std::string("PUBLISH_LIST_HEADER"),
          big}) {
        text += line + "\r\n";
    }
    const std::string session = local.file("site.wu");
    writeBytes(session, text);
    const std::vector<std::string> environment{"XDG_CONFIG_HOME=" + home.file("config"),
                                               "XDG_STATE_HOME=" + home.file("state")};
    {
        RunningQuarvel killed({"--publish", session, "--temporary-names", "--limit-rate", "16M",
                               "--quiet", "--ftp-engine", flagOf(engine)},
                              environment, home.file("out1"), home.file("err1"));
        EXPECT_TRUE(waitUntil(
            [&] { return temporarySize(root / "www", "big.bin") >= 40u * 1024 * 1024; }, 30s));
        killed.signal(SIGKILL);
        killed.wait(20s);
    }
    RunningQuarvel again(
        {"--publish", session, "--temporary-names", "--quiet", "--ftp-engine", flagOf(engine)},
        environment, home.file("out2"), home.file("err2"));
    EXPECT_EQ(again.wait(30s), 0) << readBytes(home.file("err2"));
    EXPECT_TRUE(readBytes(root / "www/big.bin") == readBytes(big));
    // The kill came once the server held 40 MiB: the next run compares the file's start
    // with the last note the killed one made on the way, and sends what the server lacks.
    std::string log;
    ASSERT_TRUE(waitUntil(
        [&] {
            log = ftp->log();
            return log.find("] APPE ") != std::string::npos;
        },
        5s))
        << log;
    const auto at = log.find(" bytes=", log.find("] APPE "));
    ASSERT_NE(at, std::string::npos) << log;
    const std::uint64_t appended = std::stoull(log.substr(at + 7));
    EXPECT_LE(appended, kBig - 40u * 1024 * 1024) << log;
    EXPECT_GT(appended, 0u);
    EXPECT_FALSE(temporariesLeft(root / "www"));
}

}  // namespace
