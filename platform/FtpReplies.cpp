// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FtpReplies.h"

#include <charconv>

std::optional<std::uint64_t> sizeOfReply(std::string_view reply) {
    std::uint64_t value = 0;
    const auto digits = reply.size() > 4 ? reply.substr(4) : std::string_view();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!reply.starts_with("213 ") || error != std::errc() || end == digits.data() ||
        end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> statListingBody(const std::vector<std::string>& lines) {
    const auto isStatus = [](const std::string& line) {
        return line.size() >= 4 &&
               (line.starts_with("211") || line.starts_with("212") || line.starts_with("213"));
    };
    if (lines.size() < 2 || !isStatus(lines.front()) || lines.front()[3] != '-' ||
        !isStatus(lines.back()) || lines.back()[3] != ' ') {
        return std::nullopt;
    }
    std::string body;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        body += line.starts_with(' ') ? line.substr(1) : line;
        body += "\r\n";
    }
    return body;
}

bool featOffersMlsd(const std::vector<std::string>& lines) {
    bool offered = false;
    for (std::string line : lines) {
        line.erase(0, line.find_first_not_of(' '));
        if ((line.starts_with("MLST") || line.starts_with("mlst")) &&
            (line.size() == 4 || line[4] == ' ')) {
            offered = true;
        }
    }
    return offered;
}
