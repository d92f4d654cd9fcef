// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SftpProtocol.h"

#include <sys/stat.h>

#include <cstring>

namespace sftp {

namespace {

// Translates between raw SFTP bytes and the structures of the header, in both directions. Incoming
// channel data goes into PacketStream, which cuts it at the length fields; each body then goes to
// parseVersion or parseReply, and an extended reply's data can go on to parseLimits. These parsers
// share Reader, whose position moves forward with each field, so fields have to be read in wire
// order. Outgoing packets are built by Request, which starts with a zero length, appends fields in
// call order and writes the real length when bytes() or take() is called.
constexpr std::uint32_t kAttrSize = 0x01;
constexpr std::uint32_t kAttrUidGid = 0x02;
constexpr std::uint32_t kAttrPermissions = 0x04;
constexpr std::uint32_t kAttrTimes = 0x08;
constexpr std::uint32_t kAttrExtended = 0x80000000u;

// Reads big-endian fields from a packet body; any read past its end fails, and every
// later one too.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_left(bytes) {}

    bool u8(std::uint8_t& value) {
        if (m_left.size() < 1) {
            return fail();
        }
        value = static_cast<std::uint8_t>(m_left[0]);
        m_left.remove_prefix(1);
        return true;
    }
    bool u32(std::uint32_t& value) {
        if (m_left.size() < 4) {
            return fail();
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            // The cast to an unsigned byte keeps a char of 0x80 or above from being sign-extended
            // over the higher bits. Bytes 00 00 01 02 give 1 * 256 + 2 = 258.
            value = (value << 8) | static_cast<std::uint8_t>(m_left[static_cast<std::size_t>(i)]);
        }
        m_left.remove_prefix(4);
        return true;
    }
    bool u64(std::uint64_t& value) {
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        if (!u32(high) || !u32(low)) {
            return false;
        }
        value = (static_cast<std::uint64_t>(high) << 32) | low;
        return true;
    }
    // The view points into the packet, so it lives no longer than the bytes given to Reader; the
    // std::string overload copies. By the time the size is compared, u32 has already removed the
    // length field, so m_left holds only what follows it.
    bool string(std::string_view& value) {
        std::uint32_t length = 0;
        if (!u32(length) || m_left.size() < length) {
            return fail();
        }
        value = m_left.substr(0, length);
        m_left.remove_prefix(length);
        return true;
    }
    bool string(std::string& value) {
        std::string_view view;
        if (!string(view)) {
            return false;
        }
        value.assign(view);
        return true;
    }
    // Fields sit in a fixed order and are present only when their flag is set. Owner ids and times
    // are therefore read even though they are dropped: otherwise the next field would start at the
    // wrong byte. A missing size or permissions field leaves its optional untouched.
    bool attributes(Attributes& attributes) {
        std::uint32_t flags = 0;
        if (!u32(flags)) {
            return false;
        }
        std::uint32_t ignored = 0;
        if (flags & kAttrSize) {
            std::uint64_t size = 0;
            if (!u64(size)) {
                return false;
            }
            attributes.size = size;
        }
        if ((flags & kAttrUidGid) && (!u32(ignored) || !u32(ignored))) {
            return false;
        }
        if (flags & kAttrPermissions) {
            std::uint32_t permissions = 0;
            if (!u32(permissions)) {
                return false;
            }
            attributes.permissions = permissions;
        }
        if ((flags & kAttrTimes) && (!u32(ignored) || !u32(ignored))) {
            return false;
        }
        if (flags & kAttrExtended) {
            std::uint32_t count = 0;
            if (!u32(count)) {
                return false;
            }
            std::string_view skipped;
            // The count comes from the server, but each pair takes at least 8 bytes of length
            // fields, so a huge count ends at the first read past the packet's end.
            for (std::uint32_t i = 0; i < count; ++i) {
                if (!string(skipped) || !string(skipped)) {
                    return false;
                }
            }
        }
        return true;
    }
    bool empty() const { return m_left.empty(); }
    std::size_t left() const { return m_left.size(); }

private:
    // Dropping the remaining bytes is what makes later reads fail too. It also makes empty() true,
    // so a caller has to look at the read's result and not take empty() for success.
    bool fail() {
        m_left = {};
        return false;
    }
    std::string_view m_left;
};

void putU32(std::string& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

void setU32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    }
}

}  // namespace

bool Attributes::isFolder() const {
    // Without permissions the type is unknown, and the entry counts as not a folder.
    return permissions && S_ISDIR(*permissions);
}

std::optional<ServerVersion> parseVersion(std::string_view body) {
    Reader reader(body);
    std::uint8_t type = 0;
    ServerVersion version;
    if (!reader.u8(type) || type != static_cast<std::uint8_t>(Type::Version) ||
        !reader.u32(version.version)) {
        return std::nullopt;
    }
    // Extensions have no count and run to the end of the body, so a leftover fragment fails the
    // whole packet. For a repeated name, emplace keeps the first data.
    while (!reader.empty()) {
        std::string name, data;
        if (!reader.string(name) || !reader.string(data)) {
            return std::nullopt;
        }
        version.extensions.emplace(std::move(name), std::move(data));
    }
    return version;
}

std::optional<Reply> parseReply(std::string_view body) {
    Reader reader(body);
    std::uint8_t type = 0;
    Reply reply;
    if (!reader.u8(type) || !reader.u32(reply.id)) {
        return std::nullopt;
    }
    reply.type = static_cast<Type>(type);
    bool ok = false;
    switch (reply.type) {
        case Type::Status:
            // The message and its language tag are missing from some old servers' answers.
            ok = reader.u32(reply.status);
            if (ok && !reader.empty()) {
                std::string language;
                ok = reader.string(reply.message) && (reader.empty() || reader.string(language));
            }
            break;
        case Type::Handle:
            ok = reader.string(reply.handle) && reply.handle.size() <= 256;
            break;
        case Type::Data:
            ok = reader.string(reply.data);
            break;
        case Type::Name: {
            // The smallest entry is two empty strings and a flags word, 4 + 4 + 4 bytes. With 24
            // bytes left a count of 2 passes and 3 is refused before the loop starts.
            std::uint32_t count = 0;
            ok = reader.u32(count);
            // Each entry takes at least 12 bytes: a count no packet could hold is a lie.
            if (ok && count > reader.left() / 12) {
                ok = false;
            }
            for (std::uint32_t i = 0; ok && i < count; ++i) {
                NameEntry entry;
                ok = reader.string(entry.name) && reader.string(entry.longName) &&
                     reader.attributes(entry.attributes);
                if (ok) {
                    reply.names.push_back(std::move(entry));
                }
            }
            break;
        }
        case Type::Attrs:
            ok = reader.attributes(reply.attributes);
            break;
        case Type::ExtendedReply:
            // Type and id have been read by now, so the body has at least 1 + 4 bytes and
            // substr(5) cannot throw. The rest is kept raw, since its layout depends on the
            // request it answers.
            reply.data.assign(body.substr(5));
            ok = true;
            break;
        // Request types and unknown numbers end here with ok still false, so they give no reply.
        default:
            break;
    }
    if (!ok) {
        return std::nullopt;
    }
    return reply;
}

std::optional<Limits> parseLimits(std::string_view data) {
    Reader reader(data);
    Limits limits;
    if (!reader.u64(limits.packetLength) || !reader.u64(limits.readLength) ||
        !reader.u64(limits.writeLength) || !reader.u64(limits.openHandles)) {
        return std::nullopt;
    }
    return limits;
}

void PacketStream::append(const char* data, std::size_t size) {
    // Consumed bytes are erased only once they make up at least half of the buffer, so an erase
    // never moves more bytes than it frees. This can move or reallocate the buffer, which
    // invalidates a body returned by next().
    if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(data, size);
}

std::optional<std::string_view> PacketStream::next() {
    if (m_broken || m_buffer.size() - m_start < 4) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    Reader(std::string_view(m_buffer).substr(m_start, 4)).u32(length);
    // A body needs at least its type byte, so zero is as invalid as an oversized length. m_broken
    // is never reset: later calls return nothing even if more data is appended.
    if (length == 0 || length > kMaxPacket) {
        m_broken = true;
        return std::nullopt;
    }
    // m_start has not moved yet, so the same length field is read again once more data has come.
    if (m_buffer.size() - m_start - 4 < length) {
        return std::nullopt;
    }
    const std::string_view body = std::string_view(m_buffer).substr(m_start + 4, length);
    m_start += 4 + length;
    return body;
}

Request::Request(Type type, std::uint32_t id) {
    m_bytes.reserve(64);
    // Holds the place of the length field, which bytes() fills in when the size is known.
    putU32(m_bytes, 0);
    m_bytes.push_back(static_cast<char>(type));
    putU32(m_bytes, id);
}

Request Request::init() {
    Request request;
    putU32(request.m_bytes, 0);
    request.m_bytes.push_back(static_cast<char>(Type::Init));
    putU32(request.m_bytes, 3);
    return request;
}

Request Request::extended(std::uint32_t id, std::string_view name) {
    Request request(Type::Extended, id);
    request.string(name);
    return request;
}

Request& Request::u32(std::uint32_t value) {
    putU32(m_bytes, value);
    return *this;
}

Request& Request::u64(std::uint64_t value) {
    putU32(m_bytes, static_cast<std::uint32_t>(value >> 32));
    putU32(m_bytes, static_cast<std::uint32_t>(value));
    return *this;
}

Request& Request::string(std::string_view value) {
    putU32(m_bytes, static_cast<std::uint32_t>(value.size()));
    m_bytes.append(value);
    return *this;
}

// The pointer goes into m_bytes and is valid only until the request grows again, so the contents
// have to be filled in before another field is added.
char* Request::reserveString(std::size_t size) {
    putU32(m_bytes, static_cast<std::uint32_t>(size));
    const std::size_t at = m_bytes.size();
    m_bytes.resize(at + size);
    return m_bytes.data() + at;
}

// Works only while the reserved string is the last field and `reserved` is the size passed to
// reserveString. With 117 bytes in all and 100 reserved, the contents start at 17 and their length
// field at 13; using 30 leaves 47 bytes.
void Request::shrinkLastString(std::size_t reserved, std::size_t used) {
    const std::size_t start = m_bytes.size() - reserved;
    setU32(m_bytes, start - 4, static_cast<std::uint32_t>(used));
    m_bytes.resize(start + used);
}

const std::string& Request::bytes() {
    // The length does not count its own 4 bytes: an Init packet of 9 bytes carries 5. It is
    // computed anew on each call, so fields added after an earlier call are counted.
    setU32(m_bytes, 0, static_cast<std::uint32_t>(m_bytes.size() - 4));
    return m_bytes;
}

std::string Request::take() && {
    bytes();
    return std::move(m_bytes);
}

}  // namespace sftp
