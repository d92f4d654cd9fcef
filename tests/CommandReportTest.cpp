// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/CommandReport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/CException.h"
#include "tests/support/ScriptedServices.h"

namespace {

using namespace MessageBoxType;

// One command that fails in its own way, and the calls it should lead to. The source matters where
// the error has no text of its own.
struct ReportCase {
    const char* name;
    std::function<void()> raise;
    CommandSource source;
    std::vector<std::string> calls;  // what the services saw
};

// GoogleTest finds this by its name and argument type and prints the case's name in place of the
// raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandReportTest : public testing::TestWithParam<ReportCase> {};

// runCommand has to catch whatever raise throws, as an exception that got out would fail the test.
// The whole list is compared, so an extra message fails too.
TEST_P(CommandReportTest, ShowsTheReportForWhatWasRaised) {
    SessionState s;
    ScriptedServices ui(s);
    runCommand(ui, GetParam().source, GetParam().raise);
    EXPECT_EQ(ui.calls, GetParam().calls);
}

// The start shared by the error messages: the flags as a number and a space, ready for the text to
// be added.
const std::string stop = std::to_string(Ok | IconStop) + " ";

// The same CInternetException without a description gives "Command failed." from a menu and
// "Internal application error." from a control. A description of 600 characters is shown as its
// first 511.
INSTANTIATE_TEST_SUITE_P(
    Errors, CommandReportTest,
    testing::Values(
        ReportCase{"nothing raised", [] {}, CommandSource::Control, {}},
        ReportCase{
            "out of memory",
            [] { throw std::bad_alloc(); },
            CommandSource::Control,
            {"message " + std::to_string(Ok | IconExclamation | SystemModal) + " Out of memory."}},
        ReportCase{"silent", [] { throw CUserException(); }, CommandSource::MenuOrShortcut, {}},
        ReportCase{"file error",
                   [] { throw CFileException::diskFull("/home/u/a.wu"); },
                   CommandSource::MenuOrShortcut,
                   {"message " + stop + "Disk full while accessing /home/u/a.wu."}},
        ReportCase{"ftp error",
                   [] { throw CInternetException(12003, "530 Login incorrect."); },
                   CommandSource::Control,
                   {"message " + stop + "530 Login incorrect."}},
        ReportCase{"no description from a menu",
                   [] { throw CInternetException(1, std::nullopt); },
                   CommandSource::MenuOrShortcut,
                   {"message " + stop + "Command failed."}},
        ReportCase{"no description from a button",
                   [] { throw CInternetException(1, std::nullopt); },
                   CommandSource::Control,
                   {"message " + stop + "Internal application error."}},
        ReportCase{"foreign error",
                   [] { throw std::runtime_error("boom"); },
                   CommandSource::Control,
                   {"message " + stop + "Internal application error."}},
        ReportCase{"long description cut to 511",
                   [] { throw CFileException(std::string(600, 'x')); },
                   CommandSource::Control,
                   {"message " + stop + std::string(511, 'x')}}),
    [](const auto& info) {
        // GoogleTest takes no spaces in a test's name, so "file error" becomes file_error. Two
        // names that differ just in such characters would clash.
        std::string n = info.param.name;
        for (auto& c : n) {
            // isalnum is undefined for a negative char, hence the cast.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return n;
    });

}  // namespace
