// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "tests/support/TempDir.h"

// A test authority and server certificates for 127.0.0.1, made once with the openssl
// command (EC keys, valid for 30 days).
class TestCertificates {
public:
    // The one set of this test program; raises std::runtime_error when openssl fails.
    static const TestCertificates& get();

    struct Pair {
        std::string certificate, key;  // PEM files
    };
    std::string authority() const;    // the authority's certificate (PEM)
    Pair signedForLoopback() const;   // by the authority, for IP 127.0.0.1 and localhost
    Pair signedForOtherName() const;  // by the authority, for "other.example" only
    Pair selfSigned() const;          // by itself, for 127.0.0.1
    // By themselves, with their dates: one for "other.example" that expired in 2020, one
    // for 127.0.0.1 valid from 2099 on.
    Pair expiredSelfSignedForOtherName() const;
    Pair selfSignedNotYetValid() const;

    // SHA-256 fingerprint of a certificate file as openssl prints it ("AB:CD:...").
    static std::string fingerprint(const std::string& certificate);

private:
    TestCertificates();
    TempDir m_dir;
};

// Runs a shell command; its output is appended to `output`. The exit status.
int runShell(const std::string& command, std::string* output = nullptr);
