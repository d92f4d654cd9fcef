// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/SessionFile.h"

#include <functional>
#include <vector>

#include "platform/CException.h"
#include "platform/Secret.h"
#include "platform/TextFile.h"

namespace {

constexpr std::string_view passwordNotSaved = "PASSWORD NOT SAVED";
constexpr std::string_view webFileHeader = "WEB_FILE_HEADER";
constexpr std::string_view publishListHeader = "PUBLISH_LIST_HEADER";
constexpr std::string_view trueText = "TRUE";
constexpr std::string_view falseText = "FALSE";

std::size_t listBytes(const PathList& list) {
    std::size_t size = 0;
    for (int i = 0; i < list.count(); ++i) {
        size += list.at(i).size() + 2;
    }
    return size;
}

// An entry that holds a line break is never written: its pieces would read back as
// entries of their own, or as a header that moves the entries after it to the other list.
void appendList(std::string& out, const PathList& list) {
    for (int i = 0; i < list.count(); ++i) {
        if (mayBeEntry(list.at(i))) {
            appendLine(out, list.at(i));
        }
    }
}

// A value on its own line; one that holds a line break is written empty, for the same
// reason, so that every line after it stays where the reader looks for it.
void appendValue(std::string& out, std::string_view value) {
    appendLine(out, mayBeEntry(value) ? value : std::string_view());
}

// The lines of the file in order. At the end of the text a read yields no line; when the
// text stops at a failed read, asking past it raises the read error instead, so that
// nothing after the failure is taken as missing.
class LineSource {
public:
    LineSource(std::string_view text, std::function<void()> onFailure)
        : m_lines(text), m_onFailure(std::move(onFailure)) {}

    bool next(std::string_view& line) {
        if (m_lines.next(line)) {
            return true;
        }
        if (m_onFailure) {
            m_onFailure();
        }
        return false;
    }
    std::string value() {
        std::string_view line;
        return next(line) ? std::string(line) : std::string();
    }

private:
    TextLines m_lines;
    std::function<void()> m_onFailure;
};

// Every further line into the list, up to the end or up to a line equal to stop; true
// when it stopped there.
bool readSection(LineSource& lines, PathList& list, std::string_view stop) {
    // addAll gives the list what add() of each line in turn would, in one sort.
    std::vector<std::string> entries;
    std::string_view line;
    bool stopped = false;
    try {
        while (lines.next(line)) {
            if (!stop.empty() && line == stop) {
                stopped = true;
                break;
            }
            entries.emplace_back(line);
        }
    } catch (const CFileException&) {
        list.addAll(std::move(entries));  // the entries read before a failure stay
        throw;
    }
    list.addAll(std::move(entries));
    return stopped;
}

// False when line 3 holds a saved password that could not be taken back out.
bool parse(SessionState& session, LineSource& lines, const PasswordProtector& protector) {
    session.serverName = lines.value();
    session.userName = lines.value();
    // savePassword is set before line 3 is looked at: a file that ends earlier gives an
    // empty password with savePassword set.
    session.savePassword = 1;
    bool passwordRead = true;
    std::string_view line;
    if (!lines.next(line)) {
        session.password.clear();
    } else {
        if (line == passwordNotSaved) {
            session.password.clear();
            session.savePassword = 0;
        } else if (PasswordProtector::isProtected(line)) {
            std::optional<std::string> password = protector.unprotect(std::string(line));
            passwordRead = password.has_value();
            replaceSecret(session.password, password ? std::string_view(*password) : "");
            if (password) {
                wipeSecret(*password);
            }
        } else {
            replaceSecret(session.password, line);
        }
    }
    session.localPath = lines.value();
    session.publishDirectory = lines.value();
    session.logFilePath = lines.value();
    session.resetLog = lines.value() == trueText ? 1 : 0;

    if (!lines.next(line)) {
        return passwordRead;
    }
    bool publishSection = line == publishListHeader;
    if (line == webFileHeader) {
        publishSection = readSection(lines, session.availableList, publishListHeader);
    }
    if (publishSection) {
        readSection(lines, session.publishList, {});
    }
    return passwordRead;
}

}  // namespace

std::string sessionFileBytes(const SessionState& session, const PasswordProtector& protector) {
    const std::string passwordLine =
        session.savePassword ? protector.protect(session.password) : std::string(passwordNotSaved);
    std::string out;
    out.reserve(session.serverName.size() + session.userName.size() + passwordLine.size() +
                session.localPath.size() + session.publishDirectory.size() +
                session.logFilePath.size() + 64 + listBytes(session.availableList) +
                listBytes(session.publishList));
    appendValue(out, session.serverName);
    appendValue(out, session.userName);
    appendLine(out, passwordLine);
    appendValue(out, session.localPath);
    appendValue(out, session.publishDirectory);
    appendValue(out, session.logFilePath);
    appendLine(out, session.resetLog ? trueText : falseText);
    appendLine(out, webFileHeader);
    appendList(out, session.availableList);
    appendLine(out, publishListHeader);
    appendList(out, session.publishList);
    return out;
}

bool parseSessionFile(SessionState& session, std::string_view bytes,
                      const PasswordProtector& protector) {
    LineSource lines(bytes, nullptr);
    return parse(session, lines, protector);
}

bool writeSessionFile(const SessionState& session, const std::string& path,
                      const PasswordProtector& protector, FileIo& io) {
    const std::string bytes = sessionFileBytes(session, protector);
    switch (replaceFile(path, bytes, io)) {
        case SaveResult::Saved:
            return true;
        case SaveResult::CannotOpen:
            return false;
        case SaveResult::Failed:
            break;
    }
    throw CFileException::diskFull(absolutePath(path));
}

SessionFileRead readSessionFile(SessionState& session, const std::string& path,
                                const PasswordProtector& protector, FileIo& io) {
    std::optional<TextFileContent> content = readTextFile(path, io);
    if (!content) {
        return {};
    }
    std::function<void()> onFailure;
    if (!content->complete) {
        onFailure = [&path] { throw CFileException::unknownError(absolutePath(path)); };
    }
    LineSource lines(content->text, std::move(onFailure));
    SessionFileRead read;
    read.opened = true;
    try {
        read.passwordUnreadable = !parse(session, lines, protector);
    } catch (...) {
        wipeSecret(content->text);
        throw;
    }
    wipeSecret(content->text);  // it may hold the password in plain text
    return read;
}
