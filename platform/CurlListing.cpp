// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CurlListing.h"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace {

// Calls `each` with every line of `body`, without its CR LF.
template <typename Each>
void forEachLine(std::string_view body, Each each) {
    // A last line without a newline is still delivered: `end` is then npos, so substr takes the
    // rest and the loop stops after it. Blank lines, also those holding only a CR, are skipped, so
    // a callback may read line[0] unchecked.
    while (!body.empty()) {
        const auto end = body.find('\n');
        std::string_view line = body.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            each(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        body.remove_prefix(end + 1);
    }
}

// The whole text must be decimal digits: "12" gives 12, while "", "-1", "12K" and a number too big
// for 64 bits give nothing, which keeps an unreadable size apart from a size of 0.
std::optional<std::uint64_t> numberOf(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 127 may be; hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

bool isDotName(std::string_view name) {
    return name == "." || name == "..";
}

// A name that can stand in the listed folder: not the folder or its parent, no "/" and no
// line break or NUL, which no name there can hold.
bool isBareName(std::string_view name) {
    return !name.empty() && !isDotName(name) &&
           name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string_view::npos;
}

bool isMonth(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kMonths{
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() != 3) {
        return false;
    }
    const std::string lower = lowerCase(word);
    for (const std::string_view month : kMonths) {
        if (lower == month) {
            return true;
        }
    }
    return false;
}

// "05:40" or "2025".
bool isTimeOrYear(std::string_view word) {
    if (word.size() == 5 && word[2] == ':') {
        return numberOf(word.substr(0, 2)) && numberOf(word.substr(3));
    }
    return word.size() == 4 && numberOf(word);
}

// The words of a line with where each starts, up to `most` of them.
struct Word {
    // A view into the line, valid only as long as the listing's text is.
    std::string_view text;
    std::size_t end;  // just past it in the line
};

std::vector<Word> wordsOf(std::string_view line, std::size_t most) {
    std::vector<Word> words;
    std::size_t at = 0;
    while (words.size() < most) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (at >= line.size()) {
            break;
        }
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ') {
            ++at;
        }
        words.push_back({line.substr(start, at - start), at});
    }
    return words;
}

}  // namespace

void readMlsdListing(std::string_view body, std::vector<RemoteEntry>& entries) {
    forEachLine(body, [&](std::string_view line) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos) {
            return;
        }
        std::string_view facts = line.substr(0, space);
        const std::string_view name = line.substr(space + 1);
        if (!isBareName(name) || facts.find('=') == std::string_view::npos) {
            return;
        }
        std::string type;
        std::optional<std::uint64_t> size;
        while (!facts.empty()) {
            const auto semicolon = facts.find(';');
            const std::string_view fact = facts.substr(0, semicolon);
            const auto equals = fact.find('=');
            if (equals != std::string_view::npos) {
                const std::string key = lowerCase(fact.substr(0, equals));
                const std::string_view value = fact.substr(equals + 1);
                if (key == "type") {
                    type = lowerCase(value);
                } else if (key == "size") {
                    size = numberOf(value);
                }
            }
            if (semicolon == std::string_view::npos) {
                break;
            }
            facts.remove_prefix(semicolon + 1);
        }
        if (type == "cdir" || type == "pdir") {
            return;
        }
        RemoteEntry entry;
        entry.name = std::string(name);
        entry.isFolder = type == "dir";
        if (type == "file") {
            entry.size = size;
        }
        entries.push_back(std::move(entry));
    });
}

void readUnixListing(std::string_view body, std::vector<RemoteEntry>& entries) {
    forEachLine(body, [&](std::string_view line) {
        const char kind = line[0];
        if (kind != '-' && kind != 'd' && kind != 'l') {
            return;  // "total 12", or another kind of file (a device, a pipe)
        }
        // The date is the first month name followed by a day and a time or year; the size
        // stands before it, the name after it.
        const std::vector<Word> words = wordsOf(line, 9);
        for (std::size_t i = 2; i + 2 < words.size(); ++i) {
            const auto day = numberOf(words[i + 1].text);
            if (!isMonth(words[i].text) || !day || *day < 1 || *day > 31 ||
                !isTimeOrYear(words[i + 2].text)) {
                continue;
            }
            std::string_view name = line.substr(std::min(line.size(), words[i + 2].end + 1));
            if (kind == 'l') {
                name = name.substr(0, name.find(" -> "));
            }
            if (!isBareName(name)) {
                return;
            }
            RemoteEntry entry;
            entry.name = std::string(name);
            entry.isFolder = kind == 'd';
            if (kind == '-') {
                entry.size = numberOf(words[i - 1].text);
            }
            entries.push_back(std::move(entry));
            return;
        }
    });
}

bool lsMayMisread(std::string_view path) {
    return path.starts_with('-') || path.find_first_of(" \t*?[]{}~\\") != std::string_view::npos ||
           path.find("/-") != std::string_view::npos;
}

bool mayNotBeTheFolder(std::string_view folder, const std::vector<RemoteEntry>& entries) {
    const std::string_view last = folder.substr(folder.find_last_of('/') + 1);
    return entries.empty() ||
           (entries.size() == 1 && !entries[0].isFolder && entries[0].name == last);
}
