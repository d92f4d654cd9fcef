// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the readers of what a server or a local file says about keys: as
// libssh's text of a failed negotiation (which quotes the server's offer) and as the start
// of a file to publish. What must always hold: nothing reads past what it was given (the
// sanitizers watch), and the sentence made of the offer holds no control character.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/SecretFiles.h"
#include "platform/SshNegotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto said = negotiationFailure(bytes)) {
        for (const char c : *said) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                std::abort();
            }
        }
    }
    (void)beginsLikePrivateKey(bytes);
    return 0;
}
