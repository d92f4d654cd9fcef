// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/MisbehavingFtpServer.h"

#include <signal.h>

#include <stdexcept>

#include "tests/support/FtpTestServer.h"

namespace {

const char* modeName(MisbehavingFtpServer::Mode mode) {
    using Mode = MisbehavingFtpServer::Mode;
    switch (mode) {
        case Mode::WellBehaved:
            return "well-behaved";
        case Mode::Silent:
            return "silent";
        case Mode::HangUp:
            return "hang-up";
        case Mode::Busy:
            return "busy";
        case Mode::RefuseLogin:
            return "refuse-login";
        case Mode::DropAfterUpload:
            return "drop-after-upload";
        case Mode::DropInUpload:
            return "drop-in-upload";
        case Mode::ClosingInUpload:
            return "closing-in-upload";
        case Mode::ClosingEveryUpload:
            return "closing-every-upload";
        case Mode::RefuseUpload:
            return "refuse-upload";
        case Mode::MuteInUpload:
            return "mute-in-upload";
        case Mode::StallInUpload:
            return "stall-in-upload";
        case Mode::StallEveryUpload:
            return "stall-every-upload";
        case Mode::RefuseActive:
            return "refuse-active";
        case Mode::NoConnectBack:
            return "no-connect-back";
        case Mode::DropConnectBack:
            return "drop-connect-back";
        case Mode::RefusePassive:
            return "refuse-passive";
        case Mode::Intruder:
            return "intruder";
        case Mode::RefuseStore:
            return "refuse-store";
        case Mode::PassiveClosed:
            return "refuse-next-passive";
        case Mode::RefuseAfterData:
            return "refuse-after-data";
        case Mode::FullAfterData:
            return "full-after-data";
        case Mode::KeepPart:
            return "keep-part";
        case Mode::HostileReplies:
            return "hostile-replies";
        case Mode::InjectAfterAuth:
            return "inject-after-auth";
        case Mode::ForgetPassive:
            return "forget-passive";
    }
    return "";
}

}  // namespace

// Python's -u leaves its output unbuffered, so each line reaches the pipe when printed. SIGKILL
// cannot be caught or ignored, so the script ends even in the middle of a stall.
MisbehavingFtpServer::MisbehavingFtpServer(Mode mode, int n)
    : m_process(
          {debianPython(), "-u", std::string(QUARVEL_TEST_FIXTURES) + "/misbehaving_ftp_server.py",
           modeName(mode), std::to_string(n)},
          SIGKILL) {
    const auto match =
        m_process.waitFor(std::regex(R"(listening on (\d+))"), std::chrono::seconds(20));
    if (!match) {
        throw std::runtime_error("misbehaving FTP server did not start: " + log());
    }
    m_port = std::stoi((*match)[1]);
}

MisbehavingFtpServer::~MisbehavingFtpServer() = default;

std::string MisbehavingFtpServer::address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string MisbehavingFtpServer::log() const {
    return m_process.log();
}

int MisbehavingFtpServer::loginCount() const {
    // The newline in the needle counts only lines that end with these words.
    return occurrences(log(), "logged in\n");
}

bool MisbehavingFtpServer::waitFor(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
    return m_process.waitFor(text, timeout);
}
