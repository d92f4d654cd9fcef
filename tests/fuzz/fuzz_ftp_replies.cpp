// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes, as a server could send them on the control connection, to the
// readers of its replies: each line as SIZE's reply, all of them as FEAT's, and through the
// making safe that every reply line gets before it is shown or kept. What must always hold:
// a size is read only from "213 " and its digits, and any size written so reads back as
// itself; MLSD is offered only where a line names MLST; a reply made safe holds no control
// character, shows as one line, and stays as it is when made safe again.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FtpReplies.h"
#include "platform/PrintableText.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool hasControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = linesOf(bytes);

    for (const std::string& line : lines) {
        if (const auto value = sizeOfReply(line)) {
            check(line.starts_with("213 "), "a size only from a 213 reply");
            check(line.size() > 4 && line[4] >= '0' && line[4] <= '9', "digits after 213");
        }
        const std::string shown = printableText(line);
        check(!hasControl(shown), "no control character in a reply made safe");
        check(printableText(shown) == shown, "a reply made safe stays as it is");
        const std::string logged = printableLine(line + "\r\n");
        check(logged.find('\n') == logged.size() - 1, "a reply line logs as one line");
    }

    if (featOffersMlsd(lines)) {
        bool named = false;
        for (const std::string& line : lines) {
            named = named || line.find("MLST") != std::string::npos ||
                    line.find("mlst") != std::string::npos;
        }
        check(named, "MLSD offered only where a line names MLST");
    }

    // Any number as SIZE's reply.
    std::uint64_t number = 0;
    std::memcpy(&number, data, std::min(size, sizeof number));
    check(sizeOfReply("213 " + std::to_string(number)) == number, "a size reads back");
    check(!sizeOfReply("213-" + std::to_string(number)), "no size from a reply's first line");
    check(!sizeOfReply("550 " + std::to_string(number)), "no size from a refusal");
    return 0;
}
