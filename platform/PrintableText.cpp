// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PrintableText.h"

std::string printableText(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            printable += "\\x";
            printable += hex[byte >> 4];
            printable += hex[byte & 15];
        } else {
            printable += c;
        }
    }
    return printable;
}
