// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One reply of an FTP server: its three-digit code and its lines, the last one first
// among them for the user (it holds the code and the server's words).
struct FtpReply {
    int code = 0;
    std::string lastLine;  // made printable, without CR LF
    std::string text;      // every line, made printable, joined with LF; or, while the
                           // reader keeps the lines, nothing
    // Every line as it came, without its line end; only while the reader keeps them.
    std::vector<std::string> lines;

    bool preliminary() const { return code >= 100 && code < 200; }
    bool completed() const { return code >= 200 && code < 300; }
    bool intermediate() const { return code >= 300 && code < 400; }
};

// Cuts the bytes of a control connection into replies, whatever pieces they arrive in. A
// multi-line reply ("213-", lines, "213 ") comes out whole. Once the server sends what is
// no reply (a line without a code, a line or reply too long), the stream is broken for good:
// a server out of step is not read any further.
class FtpReplyReader {
public:
    static constexpr std::size_t kMaxLine = 8 * 1024;
    static constexpr std::size_t kMaxReply = 256 * 1024;
    // The most a reply may hold while the lines are kept: a folder's listing (STAT).
    static constexpr std::size_t kMaxKeptReply = 64 * 1024 * 1024;

    void append(const char* data, std::size_t size) { m_buffer.append(data, size); }
    // The next whole reply, or nothing yet (or ever, once broken).
    std::optional<FtpReply> next();
    bool broken() const { return m_broken; }
    // Bytes received and not yet part of a reply.
    std::size_t pending() const { return m_buffer.size() - m_at; }
    // Whether the replies read from now on keep their lines as they came, and may be as
    // long as a listing; meanwhile a line that starts no reply comes out alone, as a reply
    // of code 0, instead of breaking the stream.
    void keepLines(bool keep) { m_keepLines = keep; }

private:
    std::string m_buffer;
    std::size_t m_at = 0;  // where the reply being read starts
    bool m_broken = false;
    bool m_keepLines = false;
};

// The port of an EPSV reply: "229 Entering Extended Passive Mode (|||6446|)".
std::optional<int> epsvPort(std::string_view reply);
// The port of a PASV reply: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)". The address
// it names is not used: the data connection goes to the control connection's server.
std::optional<int> pasvPort(std::string_view reply);
// The folder of a PWD reply: `257 "/a ""quoted"" name" is current`.
std::optional<std::string> pwdFolder(std::string_view reply);
// The size of a SIZE reply: "213 1234".
std::optional<std::uint64_t> sizeOf(std::string_view reply);
