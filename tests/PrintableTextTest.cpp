// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PrintableText.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableTextTest, EscapesControlCharactersOnly) {
    using namespace std::string_literals;
    const struct {
        std::string text, shown;
    } cases[] = {
        {"257 \"/home/pub\"", "257 \"/home/pub\""},
        {"\x1b[2J\rFile: x", "\\x1B[2J\\x0DFile: x"},
        {"a\0b\x7f\x1f"s, "a\\x00b\\x7F\\x1F"},
        {"tab\there\n", "tab\\x09here\\x0A"},
        // UTF-8 and the other bytes of 0x80 and above stay as they are.
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xff", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xff"},
        {"", ""},
        // C1 controls in UTF-8 (U+009B is CSI); the letters beside them stay.
        {"\xc2\x9b"
         "2J \xc2\x85 \xc2\xa0 \xc2",
         "\\x9B2J \\x85 \xc2\xa0 \xc2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printableText(c.text), c.shown);
    }
}

// A line keeps only its own closing line end; messages keep the LFs between their lines.
TEST(PrintableTextTest, LinesKeepTheirLineEndsAndNothingElse) {
    const struct {
        std::string text, line, lines;
    } cases[] = {
        {"File: a\r\n", "File: a\r\n", "File: a\\x0D\n"},
        {"a\rb\r\nc\r\n", "a\\x0Db\\x0D\\x0Ac\r\n", "a\\x0Db\\x0D\nc\\x0D\n"},
        {"one\ntwo\x1b", "one\\x0Atwo\\x1B", "one\ntwo\\x1B"},
        {"end\n", "end\n", "end\n"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printableLine(c.text), c.line);
        EXPECT_EQ(printableLines(c.text), c.lines);
    }
}

}  // namespace
