// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/FtpConnector.h"

// The two engines that carry plain FTP, for the tests whose scenarios must hold on both.
inline const char* nameOf(FtpEngine engine) {
    return engine == FtpEngine::Pipelined ? "Pipelined" : "Libcurl";
}

// As --ftp-engine and sites.toml's ftp_engine take it.
inline const char* flagOf(FtpEngine engine) {
    return engine == FtpEngine::Pipelined ? "pipelined" : "libcurl";
}

inline void PrintTo(FtpEngine engine, std::ostream* out) {
    *out << nameOf(engine);
}

inline auto bothFtpEngines() {
    return testing::Values(FtpEngine::Libcurl, FtpEngine::Pipelined);
}

// A test's name after its engine's.
struct EngineName {
    std::string operator()(const testing::TestParamInfo<FtpEngine>& info) const {
        return nameOf(info.param);
    }
};
