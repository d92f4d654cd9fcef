// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The fingerprint of a file's content. It only tells whether the content changed: it is no
// guard against anyone who means to fool it, so it is made at memory speed with XXH3's
// 128-bit hash. Records written before keep the older kind, libsodium's generic hash
// (BLAKE2b) over 1 MiB pieces; such a record is compared with a hash of its own kind.
struct ContentHash {
    enum class Kind : unsigned char {
        Xxh3,          // 16 bytes
        Blake2Pieces,  // 32 bytes
    };
    Kind kind = Kind::Xxh3;
    std::array<unsigned char, 32> bytes{};  // the first size() are used, the rest are 0

    std::size_t size() const { return kind == Kind::Xxh3 ? 16 : 32; }
    const unsigned char* data() const { return bytes.data(); }
    bool operator==(const ContentHash&) const = default;

    // The hash a record's blob of `size` bytes stands for; nothing for a size of no kind.
    static std::optional<ContentHash> fromBlob(const void* blob, std::size_t size);
};

// Hashes content piece by piece as it goes by (an upload's reads), so that a file is read
// once to be both sent and fingerprinted.
class ContentHasher {
public:
    // Which compiled copy of XXH3 does the work: the build's own (SSE2 on x86-64), one for
    // AVX2 where the processor has it, or the fastest of those it runs. All give the same
    // hash; a test names one to show that.
    enum class Path { Fastest, Baseline, Avx2 };
    static bool runs(Path path);

    explicit ContentHasher(Path path = Path::Fastest);
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void restart();
    void add(const void* data, std::size_t size);
    std::uint64_t length() const { return m_length; }
    ContentHash hash() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::uint64_t m_length = 0;
};

// A regular file's size and modification time, as the quick check compares them.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // nanoseconds since 1970

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file; nothing when there is no such file.
std::optional<FileStamp> stampOf(const std::string& path);

// The hash of these bytes, as hashOfFile gives it for a file that holds them.
ContentHash hashOfBytes(std::string_view bytes, ContentHash::Kind kind = ContentHash::Kind::Xxh3);

// Reads the first `length` bytes of a regular file, handing each piece in order to `each`,
// and true when its stamp was `expected` before and after and every piece was taken (`each`
// returns false to stop).
bool readFileStart(const std::string& path, const FileStamp& expected, std::uint64_t length,
                   const std::function<bool(const unsigned char*, std::size_t)>& each);

// The hash of a regular file's whole content, when its stamp was `expected` before and
// after the read (so the hash is of the content that stamp stands for); nothing when the
// file cannot be read or changed meanwhile, or `cancel` was set.
std::optional<ContentHash> hashOfFile(const std::string& path, const FileStamp& expected,
                                      const std::atomic<bool>* cancel = nullptr,
                                      ContentHash::Kind kind = ContentHash::Kind::Xxh3);
