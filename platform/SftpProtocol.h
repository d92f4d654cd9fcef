// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// SFTP version 3 as a client speaks it: the requests it builds and the server packets it
// reads. Nothing here touches the network; every reader takes untrusted bytes and returns
// nothing for a packet that does not parse, whatever its contents.
namespace sftp {

enum class Type : std::uint8_t {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

// Status codes (version 3 defines 0 to 8; later drafts' codes are met in the wild).
namespace status {
constexpr std::uint32_t Ok = 0;
constexpr std::uint32_t Eof = 1;
constexpr std::uint32_t NoSuchFile = 2;
constexpr std::uint32_t PermissionDenied = 3;
constexpr std::uint32_t Failure = 4;
constexpr std::uint32_t OpUnsupported = 8;
constexpr std::uint32_t NoSuchPath = 10;
constexpr std::uint32_t FileAlreadyExists = 11;
constexpr std::uint32_t WriteProtect = 12;
constexpr std::uint32_t NoSpaceOnFilesystem = 14;
constexpr std::uint32_t QuotaExceeded = 15;
}  // namespace status

constexpr std::uint32_t kOpenRead = 0x01;
constexpr std::uint32_t kOpenWrite = 0x02;
constexpr std::uint32_t kOpenCreate = 0x08;
constexpr std::uint32_t kOpenTruncate = 0x10;

// The longest packet taken from a server: OpenSSH's own limit. A longer one breaks the
// stream, since nothing after it can be trusted to be in step.
constexpr std::size_t kMaxPacket = 256 * 1024;

struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;  // with the file type bits (S_IFMT)
    bool isFolder() const;
};

struct NameEntry {
    std::string name;
    std::string longName;
    Attributes attributes;
};

// One answer of the server to a request: type and id, and what that type carries.
struct Reply {
    Type type = Type::Status;
    std::uint32_t id = 0;
    std::uint32_t status = status::Ok;  // Status
    std::string message;                // Status: the server's text
    std::string handle;                 // Handle
    std::string data;                   // Data, ExtendedReply
    std::vector<NameEntry> names;       // Name
    Attributes attributes;              // Attrs
};

struct ServerVersion {
    std::uint32_t version = 0;
    std::map<std::string, std::string> extensions;  // name: data
};

// What limits@openssh.com answers; 0 where the server sets no limit.
struct Limits {
    std::uint64_t packetLength = 0;
    std::uint64_t readLength = 0;
    std::uint64_t writeLength = 0;
    std::uint64_t openHandles = 0;
};

// Readers of one packet's body: the bytes after its length field.
std::optional<ServerVersion> parseVersion(std::string_view body);
std::optional<Reply> parseReply(std::string_view body);
std::optional<Limits> parseLimits(std::string_view extendedReplyData);

// Cuts the channel's byte stream into packet bodies.
class PacketStream {
public:
    void append(const char* data, std::size_t size);
    // The next whole packet's body, valid until the next call; nothing while it is
    // incomplete or once the stream is broken (a length over kMaxPacket, or of zero).
    std::optional<std::string_view> next();
    bool broken() const { return m_broken; }

private:
    std::string m_buffer;
    std::size_t m_start = 0;
    bool m_broken = false;
};

// One request as it goes on the wire, length field included.
class Request {
public:
    // A request that carries an id (every one but Init).
    Request(Type type, std::uint32_t id);
    // Init: the version, and no id.
    static Request init();
    // An extended request: its name follows the id.
    static Request extended(std::uint32_t id, std::string_view name);

    Request& u32(std::uint32_t value);
    Request& u64(std::uint64_t value);
    Request& string(std::string_view value);
    // Room for `size` bytes of a string's contents at the end, to be filled in place
    // (a write request's data goes straight from the file into the request).
    char* reserveString(std::size_t size);
    // Gives back what reserveString took beyond `used` bytes.
    void shrinkLastString(std::size_t reserved, std::size_t used);

    // The finished packet.
    const std::string& bytes();
    // The finished packet, moved out.
    std::string take() &&;

private:
    Request() = default;
    std::string m_bytes;
};

}  // namespace sftp
