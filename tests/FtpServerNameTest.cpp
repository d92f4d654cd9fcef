// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FtpServerName.h"

#include <gtest/gtest.h>

namespace {

// Checks how the text of a server name field and a separate port argument become a host, a port
// and a way to connect, or are turned down. The table at the end feeds one parameterized test,
// which compares the whole normalized URL or expects no result. Two further tests loop over tables
// of their own: one for the security that each scheme selects, which the URL alone cannot tell,
// and one for the exact message that goes with a rejected field. They call the parser directly and
// open no connection.
struct NameCase {
    const char* name;
    // A std::string rather than a char pointer, so that a field can hold a zero byte: the Nul case
    // passes its length of 6 and keeps the "x" after the zero.
    std::string field;
    // 0 leaves the choice to the field, then to the scheme's default. Any other value has to be a
    // valid port and wins over the field: "host:2121" with 990 gives 990.
    int port;         // the caller's port argument
    const char* url;  // nullptr: rejected
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpServerNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(FtpServerNameTest, KeepsOnlyHostAndPort) {
    const auto parsed = parseFtpServerName(GetParam().field, GetParam().port);
    if (GetParam().url == nullptr) {
        // The message is evaluated only when the expectation fails, that is when there is a
        // result, so url() is not reached through an empty one.
        EXPECT_FALSE(parsed) << parsed->url();
    } else {
        // ASSERT leaves the test here when there is no result, before the next line dereferences
        // it.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->url(), GetParam().url);
    }
}

TEST(FtpServerNameSecurityTest, SchemeChoosesHowToConnect) {
    const struct {
        const char* field;
        FtpSecurity security;
    } fields[] = {
        {"host", FtpSecurity::Plain},
        {"ftp://host", FtpSecurity::Plain},
        {"ftpes://host", FtpSecurity::ExplicitTls},
        {"FtpEs://host:990", FtpSecurity::ExplicitTls},
        {"ftps://host", FtpSecurity::ImplicitTls},
        {"sftp://host", FtpSecurity::Sftp},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        const auto parsed = parseFtpServerName(f.field);
        // A field that fails to parse ends the whole test, so the fields after it go unchecked in
        // that run.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->security, f.security);
    }
}

// A field that names no server says what is wrong with it, so the user can mend it.
TEST(FtpServerNameProblemTest, SaysWhatDoesNotBelong) {
    // Shared by the two fields whose text cannot be a host at all: one with a blank inside and one
    // with a line break.
    const char* const notAName =
        "The server name is not a host name, an IPv4 address or an IPv6 address in brackets.";
    const struct {
        const char* field;
        int port;
        // Compared in full, so a change of wording has to be made here too. A bad port is quoted
        // as it was typed ("21a"), or as the number from the argument (70000); an empty one leaves
        // the quote out.
        const char* problem;
    } fields[] = {
        {"host:99999", 0, "The port 99999 is not a valid port number (1 to 65535)."},
        {"[::1]:21a", 0, "The port 21a is not a valid port number (1 to 65535)."},
        {"host:", 0, "The port is not a valid port number (1 to 65535)."},
        {"host", 70000, "The port 70000 is not a valid port number (1 to 65535)."},
        {"user@host", 0, "Put the user name in the User Name field, not in the server name."},
        {"ftp://u:p@host", 0,
         "Put the user name and the password in the User Name and Password fields, not in the "
         "server name."},
        {"ftp://u:p@host/path", 0,
         "Put the user name, the password and the folder in the User Name, Password and "
         "Publish To fields, not in the server name."},
        {"host/www", 0, "Put the folder in the Publish To field, not in the server name."},
        {"http://host", 0,
         "The server name starts with http://: use ftp://, ftpes://, ftps:// or sftp://, or "
         "none."},
        {" ", 0, "The server name is empty."},
        {"my host", 0, notAName},
        {"host\r\nUSER x", 0, notAName},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        const ServerField read = readServerField(f.field, f.port);
        // Both halves are checked: a rejected field gives no name and also says why.
        EXPECT_FALSE(read.name);
        EXPECT_EQ(read.problem, f.problem);
    }
    // The reverse holds as well: a good field leaves the problem empty.
    EXPECT_EQ(readServerField("host").problem, "");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FtpServerNameTest,
    testing::Values(
        NameCase{"HostName", "ftp.example.com", 0, "ftp://ftp.example.com:21/"},
        NameCase{"HostNameWithTrailingDot", "example.com.", 0, "ftp://example.com.:21/"},
        NameCase{"SingleLabel", "intranet_1", 0, "ftp://intranet_1:21/"},
        NameCase{"Ipv4", "127.0.0.1", 0, "ftp://127.0.0.1:21/"},
        NameCase{"Ipv4WithPort", "127.0.0.1:2121", 0, "ftp://127.0.0.1:2121/"},
        NameCase{"Ipv6InBrackets", "[::1]", 0, "ftp://[::1]:21/"},
        NameCase{"Ipv6WithPort", "[2001:db8::7]:990", 0, "ftp://[2001:db8::7]:990/"},
        NameCase{"Ipv6WithIpv4Tail", "[::ffff:10.0.0.1]", 0, "ftp://[::ffff:10.0.0.1]:21/"},
        NameCase{"FtpScheme", "ftp://host:2121", 0, "ftp://host:2121/"},
        NameCase{"FtpSchemeInCapitals", "FTP://host", 0, "ftp://host:21/"},
        NameCase{"PortZeroMeansDefault", "host:0", 0, "ftp://host:21/"},
        NameCase{"PortWithLeadingZeros", "host:00021", 0, "ftp://host:21/"},
        NameCase{"HighestPort", "host:65535", 0, "ftp://host:65535/"},
        NameCase{"ArgumentPortWins", "host:2121", 990, "ftp://host:990/"},
        NameCase{"ArgumentPortWithoutFieldPort", "host", 2121, "ftp://host:2121/"},
        // Explicit TLS speaks FTP on the FTP port; implicit TLS and SFTP have their own.
        NameCase{"FtpesScheme", "ftpes://host", 0, "ftp://host:21/"},
        NameCase{"FtpsScheme", "ftps://host", 0, "ftps://host:990/"},
        NameCase{"FtpsSchemeWithPort", "FTPS://[::1]:2990", 0, "ftps://[::1]:2990/"},
        NameCase{"SftpScheme", "sftp://host", 0, "sftp://host:22/"},
        NameCase{"SftpSchemeWithPort", "sftp://host:2222", 0, "sftp://host:2222/"},
        // Blanks around the name are dropped, and so is a lone slash at its end.
        NameCase{"LeadingBlank", " host", 0, "ftp://host:21/"},
        NameCase{"TrailingBlank", "host ", 0, "ftp://host:21/"},
        NameCase{"BlanksAndTabsAround", "\t ftpes://host:2121 \t", 0, "ftp://host:2121/"},
        NameCase{"TrailingSlash", "ftp://host/", 0, "ftp://host:21/"},

        NameCase{"Empty", "", 0, nullptr}, NameCase{"Blank", " ", 0, nullptr},
        NameCase{"BlankInside", "my host", 0, nullptr}, NameCase{"Path", "host/www", 0, nullptr},
        NameCase{"Query", "host?x=1", 0, nullptr}, NameCase{"Fragment", "host#x", 0, nullptr},
        NameCase{"UserInfo", "user@host", 0, nullptr},
        NameCase{"UserInfoAfterScheme", "ftp://user:pw@host", 0, nullptr},
        NameCase{"HttpScheme", "http://host", 0, nullptr},
        NameCase{"SftpWithoutColon", "sftp//host", 0, nullptr},
        NameCase{"FtpesWithPath", "ftpes://host/www", 0, nullptr},
        NameCase{"SchemeOnly", "ftp://", 0, nullptr},
        NameCase{"TwoSchemes", "ftp://ftp://host", 0, nullptr},
        NameCase{"CarriageReturn", "host\r\nUSER x", 0, nullptr},
        NameCase{"TabInside", "ho\tst", 0, nullptr},
        NameCase{"Nul", std::string("host\0x", 6), 0, nullptr},
        NameCase{"NulInIpv6", std::string("[::\0[::]", 8), 0, nullptr},
        NameCase{"NonAscii", "h\xc3\xb6st", 0, nullptr},
        NameCase{"PercentEscape", "ho%73t", 0, nullptr}, NameCase{"EmptyLabel", "a..b", 0, nullptr},
        NameCase{"LeadingDot", ".host", 0, nullptr}, NameCase{"EmptyPort", "host:", 0, nullptr},
        NameCase{"PortTooHigh", "host:65536", 0, nullptr},
        NameCase{"PortTooLong", "host:000021", 0, nullptr},
        NameCase{"SignedPort", "host:+21", 0, nullptr},
        NameCase{"NegativePort", "host:-1", 0, nullptr},
        NameCase{"PortWithLetters", "host:21a", 0, nullptr},
        NameCase{"TwoPorts", "host:21:22", 0, nullptr}, NameCase{"BareIpv6", "::1", 0, nullptr},
        NameCase{"UnclosedBracket", "[::1", 0, nullptr},
        NameCase{"NotIpv6InBrackets", "[host]", 0, nullptr},
        NameCase{"Ipv6ZoneId", "[fe80::1%eth0]", 0, nullptr},
        NameCase{"TextAfterBracket", "[::1]x", 0, nullptr},
        NameCase{"BadArgumentPort", "host", 70000, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
