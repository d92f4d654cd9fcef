// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes, as a server could send them on an FTP control connection, to the
// reply reader in pieces of every size, and each reply to the readers of its fields. What
// must always hold: nothing reads past what it was given (the sanitizers watch), the replies
// are the same whatever the pieces, a broken stream stays broken, and every reply has a code
// of 100 to 599, a last line that starts with it and no control character in its text. With
// the lines kept (as a listing is read), a line of no reply comes alone with code 0, and the
// lines are the same whatever the pieces.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/FtpReplyReader.h"

namespace {

std::vector<FtpReply> readAll(std::string_view bytes, std::size_t piece, bool keep, bool& broken) {
    FtpReplyReader reader;
    reader.keepLines(keep);
    std::vector<FtpReply> replies;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view part = bytes.substr(at, piece);
        reader.append(part.data(), part.size());
        while (auto reply = reader.next()) {
            replies.push_back(std::move(*reply));
        }
    }
    broken = reader.broken();
    if (broken && reader.next()) {
        std::abort();
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const bool keep = (data[0] & 0x40) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool brokenWhole = false;
    bool brokenPieces = false;
    const std::vector<FtpReply> whole = readAll(bytes, bytes.size() + 1, keep, brokenWhole);
    const std::vector<FtpReply> pieces = readAll(bytes, piece, keep, brokenPieces);
    if (whole.size() != pieces.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const FtpReply& reply = whole[i];
        if (keep && (reply.lines != pieces[i].lines || reply.lines.empty())) {
            std::abort();
        }
        if (keep && reply.code == 0) {
            if (reply.lines.size() != 1) {
                std::abort();
            }
            continue;
        }
        if (reply.code != pieces[i].code || reply.text != pieces[i].text || reply.code < 100 ||
            reply.code > 599 || reply.lastLine.substr(0, 3) != std::to_string(reply.code)) {
            std::abort();
        }
        for (const unsigned char c : reply.text) {
            if ((c < 0x20 && c != '\n') || c == 0x7f) {
                std::abort();
            }
        }
        if (const auto port = epsvPort(reply.lastLine); port && (*port < 1 || *port > 65535)) {
            std::abort();
        }
        if (const auto port = pasvPort(reply.lastLine); port && (*port < 1 || *port > 65535)) {
            std::abort();
        }
        (void)pwdFolder(reply.lastLine);
        (void)sizeOf(reply.lastLine);
    }
    return 0;
}
