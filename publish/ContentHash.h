#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The fingerprint of a file's content: libsodium's generic hash (BLAKE2b), 32 bytes.
using ContentHash = std::array<unsigned char, crypto_generichash_BYTES>;

// A hash fed piece by piece, in order.
class ContentHasher {
public:
    ContentHasher();
    void restart();
    void add(const void* data, std::size_t size);
    std::uint64_t bytes() const { return m_bytes; }
    ContentHash finish();

private:
    crypto_generichash_state m_state{};
    std::uint64_t m_bytes = 0;
};

// A regular file's size and modification time, as the quick check compares them.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // nanoseconds since 1970

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file; nothing when there is no such file.
std::optional<FileStamp> stampOf(const std::string& path);

// The hash of a regular file's whole content, when its stamp was `expected` before and
// after the read (so the hash is of the content that stamp stands for); nothing when the
// file cannot be read or changed meanwhile.
std::optional<ContentHash> hashOfFile(const std::string& path, const FileStamp& expected);
