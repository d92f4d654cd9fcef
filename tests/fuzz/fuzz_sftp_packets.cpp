// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes, as a server could send them on the SFTP channel, to the request
// layer's readers: cut into packets in pieces of every size, each packet read as an answer,
// as the version greeting and as the limits. What must always hold: nothing reads past
// what it was given (the sanitizers watch), a stream once broken stays broken, and an
// answer read back has its fields within its packet.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/SftpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the size of the pieces the stream arrives in.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    sftp::PacketStream stream;
    bool broken = false;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view part = bytes.substr(at, piece);
        stream.append(part.data(), part.size());
        while (const auto packet = stream.next()) {
            if (packet->empty() || packet->size() > sftp::kMaxPacket) {
                std::abort();
            }
            if (const auto reply = sftp::parseReply(*packet)) {
                std::size_t inside =
                    reply->message.size() + reply->handle.size() + reply->data.size();
                for (const auto& name : reply->names) {
                    inside += name.name.size() + name.longName.size();
                }
                if (inside > packet->size()) {
                    std::abort();
                }
            }
            (void)sftp::parseVersion(*packet);
            (void)sftp::parseLimits(*packet);
        }
        if (broken && !stream.broken()) {
            std::abort();
        }
        broken = stream.broken();
    }
    return 0;
}
