// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FtpReplyReader.h"

#include <charconv>

#include "platform/PrintableText.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The code a line starts with, or 0.
int codeOf(std::string_view line) {
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) ||
        line[0] < '1' || line[0] > '5') {
        return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> port(std::uint64_t value) {
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

std::optional<FtpReply> FtpReplyReader::next() {
    if (m_broken) {
        return std::nullopt;
    }
    const std::size_t most = m_keepLines ? kMaxKeptReply : kMaxReply;
    FtpReply reply;
    int first = 0;
    std::size_t at = m_at;
    for (;;) {
        const std::size_t end = m_buffer.find('\n', at);
        if (end == std::string::npos) {
            if (m_buffer.size() - at > kMaxLine || m_buffer.size() - m_at > most) {
                m_broken = true;
            }
            return std::nullopt;
        }
        std::string_view line(m_buffer.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > kMaxLine || end - m_at > most) {
            m_broken = true;
            return std::nullopt;
        }
        at = end + 1;
        const int code = codeOf(line);
        const bool more = line.size() > 3 && line[3] == '-';
        const bool closes = code != 0 && (line.size() == 3 || line[3] == ' ');
        if (first == 0) {
            if ((code == 0 || (!more && !closes)) && m_keepLines) {
                // A line of no reply, such as the rest of a listing that a name cut short:
                // told as one of code 0, and the stream goes on.
                reply.lines.emplace_back(line);
                reply.lastLine = printableText(line);
                m_at = at;
                return reply;
            }
            if (code == 0 || (!more && !closes)) {
                m_broken = true;
                return std::nullopt;
            }
            first = code;
        }
        if (m_keepLines) {
            reply.lines.emplace_back(line);
        } else {
            if (!reply.text.empty()) {
                reply.text += '\n';
            }
            reply.text += printableText(line);
        }
        // Inside a multi-line reply any line may follow, until the one with the same code
        // and a blank.
        if (closes && code == first) {
            reply.code = first;
            reply.lastLine = printableText(line);
            break;
        }
    }
    m_at = at;
    if (m_at > 64 * 1024 && m_at * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_at);
        m_at = 0;
    }
    return reply;
}

std::optional<int> epsvPort(std::string_view reply) {
    const auto open = reply.find('(');
    if (!reply.starts_with("229") || open == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view inside = reply.substr(open + 1);
    const auto close = inside.find(')');
    if (close == std::string_view::npos || close < 5) {
        return std::nullopt;
    }
    inside = inside.substr(0, close);
    // "|||6446|", with any printable delimiter the same four times.
    const char d = inside[0];
    if (inside[1] != d || inside[2] != d || inside.back() != d) {
        return std::nullopt;
    }
    const auto value = number(inside.substr(3, inside.size() - 4));
    return value ? port(*value) : std::nullopt;
}

std::optional<int> pasvPort(std::string_view reply) {
    if (!reply.starts_with("227")) {
        return std::nullopt;
    }
    // The six numbers are the first run of digits and commas after the code.
    std::size_t at = 3;
    while (at < reply.size() && !isDigit(reply[at])) {
        ++at;
    }
    std::uint64_t fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        std::size_t end = at;
        while (end < reply.size() && isDigit(reply[end])) {
            ++end;
        }
        const auto value = number(reply.substr(at, end - at));
        if (!value || *value > 255 || (i < 5 && (end >= reply.size() || reply[end] != ','))) {
            return std::nullopt;
        }
        fields[i] = *value;
        at = end + 1;
    }
    return port(fields[4] * 256 + fields[5]);
}

std::optional<std::string> pwdFolder(std::string_view reply) {
    const auto open = reply.find('"');
    if (!reply.starts_with("257") || open == std::string_view::npos) {
        return std::nullopt;
    }
    std::string folder;
    for (std::size_t at = open + 1; at < reply.size(); ++at) {
        if (reply[at] == '"') {
            if (at + 1 < reply.size() && reply[at + 1] == '"') {
                folder += '"';
                ++at;
                continue;
            }
            return folder.empty() ? std::nullopt : std::optional<std::string>(folder);
        }
        folder += reply[at];
    }
    return std::nullopt;
}

std::optional<std::uint64_t> sizeOf(std::string_view reply) {
    if (!reply.starts_with("213 ")) {
        return std::nullopt;
    }
    std::string_view digits = reply.substr(4);
    while (!digits.empty() && digits.back() == ' ') {
        digits.remove_suffix(1);
    }
    return number(digits);
}
