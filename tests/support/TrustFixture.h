// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "tests/support/TempDir.h"

// What the tests of servers that must be trusted share: the user's configuration folder,
// a folder for local files, sessions whose questions are logged and answered from the
// script, and an upload checked byte for byte on the server's disk.
class TrustFixture : public testing::Test {
protected:
    // A session trusting `caFile` (none when empty) and checking host keys against
    // `knownHostsFile`; `answer` answers every question it asks.
    std::unique_ptr<CInternetSession> askingSession(const InternetTimeouts& timeouts,
                                                    const std::string& caFile,
                                                    const std::string& knownHostsFile, bool answer);

    // Uploads `bytes` as `remote` and checks that the server stored them at `stored`.
    void expectUpload(CFtpConnection& ftp, const std::string& remote,
                      const std::filesystem::path& stored, const std::string& bytes);

    TempDir config;  // the user's configuration folder
    TempDir local;
    std::vector<TrustQuestion> questions;
};
