// SPDX-License-Identifier: GPL-3.0-or-later
// FTP over TLS to proftpd, which requires every data connection to resume the control
// connection's TLS session, and can be set to allow TLS 1.3 alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CInternetSession.h"
#include "publish/PublishRun.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

class ProftpdFixture : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = ProftpdTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
    }

    void start(const std::string& protocols) {
        server = std::make_unique<ProftpdTestServer>(TestCertificates::get().signedForLoopback(),
                                                     protocols);
    }

    TempDir config;
    TempDir local;
    // A session that trusts the test authority, so no question is asked.
    CInternetSession internet{
        "quarvel31",
        {5000ms, 5000ms, 5000ms, 2000ms},
        TrustSettings{config.path().string(), TestCertificates::get().authority(), ""}};
    std::unique_ptr<ProftpdTestServer> server;
};

struct Protocols {
    const char* name;
    const char* allowed;  // as proftpd's TLSProtocol takes it
    const char* used;     // as mod_tls logs the control connection's
};

void PrintTo(const Protocols& p, std::ostream* os) {
    *os << p.name;
}

class ProftpdTlsTest : public ProftpdFixture, public testing::WithParamInterface<Protocols> {};

// Several files over one login, each over a data connection that resumed the control
// connection's session.
TEST_P(ProftpdTlsTest, SeveralFilesOverOneLogin) {
    start(GetParam().allowed);
    auto ftp = internet.GetFtpConnection(server->address(), server->user(), server->password());
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    EXPECT_EQ(directory, server->loginDirectory());
    const std::string files[] = {"a.htm", "b.bin", "c.htm", "d.htm", "e.bin"};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string bytes = randomBytes(i == 1 ? 2 * 1024 * 1024 + 3 : 1000 * i, 9 + i);
        writeBytes(local.file("f"), bytes);
        const UploadResult result = ftp->PutFile(local.file("f"), files[i]);
        EXPECT_TRUE(result.stored()) << result.reason();
        EXPECT_EQ(readBytes(server->root() / files[i]), bytes);
    }
    ftp->Close();
    EXPECT_EQ(server->loginCount(), 1);
    EXPECT_EQ(server->commandCount("STOR"), 5);
    const std::string tls = server->tlsLog();
    EXPECT_THAT(tls, HasSubstr(std::string(GetParam().used) + " connection accepted"));
    EXPECT_EQ(occurrences(tls, "client reused TLS session for data connection"), 5) << tls;
    EXPECT_THAT(tls, Not(HasSubstr("did not reuse")));
}

INSTANTIATE_TEST_SUITE_P(Servers, ProftpdTlsTest,
                         testing::Values(Protocols{"Tls12And13", "TLSv1.2 TLSv1.3", "TLSv1.3"},
                                         Protocols{"Tls13Only", "TLSv1.3", "TLSv1.3"},
                                         Protocols{"Tls12Only", "TLSv1.2", "TLSv1.2"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusing {
    const char* name;
    const char* protocols;  // "": clear text
    FtpEngine engine;
};

void PrintTo(const Refusing& r, std::ostream* os) {
    *os << r.name;
}

class ProftpdRefusalTest : public ProftpdFixture, public testing::WithParamInterface<Refusing> {};

// Files the server refuses fail alone. This libcurl, when the server closes the data
// connection of a refused TLS upload before it has read the refusal (a race on every such
// upload), answers with a PASV of its own, and from then on reads each reply as the answer
// to the command after; the connection is then opened again, and the transcript says so.
// In clear text, the pipelined engine finds that proftpd answers commands sent during a
// transfer at once, and says that it goes one command at a time; a refused upload whose data
// connection proftpd closed before it was made costs no login.
TEST_P(ProftpdRefusalTest, RefusedFilesFailAloneAndTheRunSaysWhy) {
    start(GetParam().protocols);
    fs::create_directory(server->root() / "www");
    if (geteuid() == 0) {
        ASSERT_EQ(chown((server->root() / "www").c_str(), server->owner(), server->owner()), 0);
    }
    SessionState s;
    ScriptedServices ui{s};
    ui.form.serverName = server->address();
    ui.form.userName = server->user();
    ui.form.password = server->password();
    ui.form.publishDirectory = "www";
    const std::string names[] = {"a.htm", "b.htm", "c.htm", "d.htm", "e.htm", "f.htm", "g.htm"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        writeBytes(local.file(names[i]), "<p>" + names[i] + "</p>");
        s.publishList.add(local.file(names[i]));
        if (i % 2 == 1) {  // a file the account cannot write: its upload is refused with 550
            writeBytes(server->root() / "www" / names[i], "kept");
            chmod((server->root() / "www" / names[i]).c_str(), 0444);
        }
    }
    PublishRun run(s, ui, internet, [] { return std::int64_t{1}; });
    SiteOverrides overrides;
    overrides.pipelinedFtp = GetParam().engine == FtpEngine::Pipelined;
    run.useSite({config.path().string(), local.file("state")}, overrides);
    run.run();

    const std::string note =
        "The connection was out of step after the refusal and was opened again.\r\n";
    const std::string oneAtATime = "The server answered out of order (";
    std::string expected =
        "Connection Established\r\nCurrent Directory " + server->loginDirectory() + "\r\n";
    std::size_t at = expected.size();
    int notes = 0;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string line = i % 2 == 1
                                     ? "Unable to transfer file: www/" + names[i] + "\r\n"
                                     : "File: www/" + names[i] + " successfully transfered.\r\n";
        expected += line;
        ASSERT_EQ(s.transcript.compare(at, line.size(), line), 0) << s.transcript;
        at += line.size();
        if (s.transcript.compare(at, note.size(), note) == 0) {
            expected += note;
            at += note.size();
            ++notes;
        } else if (s.transcript.compare(at, oneAtATime.size(), oneAtATime) == 0) {
            const std::size_t end = s.transcript.find("\r\n", at) + 2;
            expected += s.transcript.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(readBytes(server->root() / "www" / names[i]),
                  i % 2 == 1 ? "kept" : "<p>" + names[i] + "</p>");
    }
    EXPECT_EQ(s.transcript, expected + "Connection Closed\r\n");
    EXPECT_EQ(server->loginCount(), 1 + notes) << server->log();
}

INSTANTIATE_TEST_SUITE_P(Servers, ProftpdRefusalTest,
                         testing::Values(Refusing{"TlsLibcurl", "TLSv1.2 TLSv1.3",
                                                  FtpEngine::Libcurl},
                                         Refusing{"PlainLibcurl", "", FtpEngine::Libcurl},
                                         Refusing{"PlainPipelined", "", FtpEngine::Pipelined}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
