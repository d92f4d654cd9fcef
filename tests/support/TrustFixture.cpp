// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TrustFixture.h"

// Builds sessions whose trust questions get an answer fixed in advance, and checks uploads against
// the file on the server's disk. The callback captures the fixture and adds each question to its
// list, so a session must not ask once the fixture is gone.
std::unique_ptr<CInternetSession> TrustFixture::askingSession(const InternetTimeouts& timeouts,
                                                              const std::string& caFile,
                                                              const std::string& knownHostsFile,
                                                              bool answer) {
    auto s = std::make_unique<CInternetSession>(
        "quarvel31", timeouts, TrustSettings{config.path().string(), caFile, knownHostsFile});
    s->setTrustQuestion([this, answer](const TrustQuestion& q) {
        questions.push_back(q);
        return answer;
    });
    // No key or agent of the person running the tests reaches a test's server.
    SshLogin login;
    login.sshFolder = config.file("ssh");
    login.agentSocket = "";
    s->setSshLogin(std::move(login));
    return s;
}

void TrustFixture::expectUpload(CFtpConnection& ftp, const std::string& remote,
                                const std::filesystem::path& stored, const std::string& bytes) {
    writeBytes(local.file("upload.bin"), bytes);
    EXPECT_TRUE(ftp.PutFile(local.file("upload.bin"), remote).stored()) << remote;
    // A missing file reads as empty and so fails the size check, unless `bytes` is empty too.
    const std::string got = readBytes(stored);
    EXPECT_EQ(got.size(), bytes.size()) << remote;
    // EXPECT_TRUE on the comparison, as EXPECT_EQ would print both contents when they differ.
    EXPECT_TRUE(got == bytes) << remote;
}
