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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printableText(c.text), c.shown);
    }
}

}  // namespace
