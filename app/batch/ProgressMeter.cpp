// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/ProgressMeter.h"

#include <cmath>
#include <cstdio>

#include "platform/PrintableText.h"

namespace {

// Draws a run's progress as one terminal line rewritten in place, and prints failures, notices and
// dry-run entries around it. lineFor only composes text, while progress puts it on the stream and
// remembers its length in m_drawn. The other printing methods call clear first, so their text
// starts on an empty line.
std::string bytesText(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Divides by 1024 until the number is below it or the units run out: 1536 becomes "1.5 KiB",
    // and beyond TiB the number just grows.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// Rounds to whole seconds before splitting them, so 59.6 gives "1:00". 125 gives "2:05" and 3725
// gives "1:02:05".
std::string durationText(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

}  // namespace

std::string ProgressMeter::lineFor(const PublishProgress& p, int width) {
    // Several files under way: the run's bytes, and how many files go at once.
    const bool several = p.underWay.size() > 1;
    std::string numbers = "  " +
                          bytesText(static_cast<double>(several ? p.runBytes : p.fileBytes)) +
                          " of " + bytesText(static_cast<double>(several ? p.runSize : p.fileSize));
    if (p.bytesPerSecond > 0) {
        numbers += "  " + bytesText(p.bytesPerSecond) + "/s";
    }
    if (p.secondsLeft) {
        numbers += "  " + durationText(*p.secondsLeft) + " left";
    }
    // With one file this reads "[3/10] ", the file's own number; with several it counts finished
    // files, as in "[4/10] 3 under way: ".
    const std::string count = "[" + std::to_string(several ? p.done : p.file) + "/" +
                              std::to_string(p.files) + "] " +
                              (several ? std::to_string(p.underWay.size()) + " under way: " : "");
    // The name gives way first: its start is cut, since the end tells the file.
    const auto room =
        static_cast<long>(width) - 1 - static_cast<long>(count.size() + numbers.size());
    std::string name = printableText(p.remotePath);
    // Room is signed because the counts and numbers alone may exceed the width. Below 4 not even
    // "..." and one character fit.
    if (room < 4) {
        name.clear();
    } else if (static_cast<long>(name.size()) > room) {
        // With room for 10 characters, "..." is followed by the last 7 of the name.
        name = "..." + name.substr(name.size() - static_cast<std::size_t>(room - 3));
    }
    std::string line = count + name + numbers;
    // Still too long without a name, so the end is cut. The last column stays free, since a line
    // that wrapped could not be rewritten with '\r'.
    if (static_cast<long>(line.size()) > width - 1) {
        line.resize(static_cast<std::size_t>(std::max(width - 1, 0)));
    }
    return line;
}

void ProgressMeter::progress(const PublishProgress& progress) {
    if (!m_meter) {
        return;
    }
    const std::string line = lineFor(progress, m_width);
    std::string out = "\r" + line;
    // A shorter line leaves the old tail standing: going from 60 characters to 55 writes 5 blanks,
    // then draws the line again so the cursor rests at its end.
    if (line.size() < m_drawn) {
        out.append(m_drawn - line.size(), ' ');
        out += '\r' + line;
    }
    m_err << out;
    m_err.flush();
    m_drawn = line.size();
}

void ProgressMeter::uploadFailed(const PublishJob& job, const UploadResult& result) {
    clear();
    // The path comes from a local file's name and the reason may quote the server.
    m_err << "quarvel31: " << printableText(job.remotePath + ": " + result.reason()) << '\n';
    m_err.flush();
}

void ProgressMeter::previewed(const std::vector<PreviewEntry>& entries) {
    if (m_preview == nullptr) {
        return;
    }
    clear();
    for (const PreviewEntry& entry : entries) {
        const std::string path = printableText(entry.remotePath);
        switch (entry.action) {
            case PreviewEntry::Action::Send:
                *m_preview << "send " << path << " (" << reasonText(entry.reason) << ")\n";
                break;
            case PreviewEntry::Action::Unchanged:
                *m_preview << "unchanged " << path << '\n';
                break;
            case PreviewEntry::Action::Remove:
                *m_preview << "remove " << path << " (" << entry.note << ")\n";
                break;
            case PreviewEntry::Action::Keep:
                *m_preview << "keep " << path << " (" << entry.note << ")\n";
                break;
            case PreviewEntry::Action::Fail:
                *m_preview << "fail " << path << " (" << printableText(entry.note) << ")\n";
                break;
            case PreviewEntry::Action::LeftOut:
                *m_preview << "left out " << path << '\n';
                break;
        }
    }
    m_preview->flush();
}

void ProgressMeter::notice(const std::string& text) {
    if (m_quiet) {
        return;
    }
    clear();
    m_err << "quarvel31: " << printableText(text) << '\n';
    m_err.flush();
}

void ProgressMeter::clear() {
    if (m_drawn == 0) {
        return;
    }
    m_err << '\r' << std::string(m_drawn, ' ') << '\r';
    m_err.flush();
    // Marks the line as gone, so a second call writes nothing and the next drawing adds no
    // padding.
    m_drawn = 0;
}
