// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sodium.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The fingerprint of a file's content, made with libsodium's generic hash (BLAKE2b): each
// piece of 1 MiB hashed on its own, and the content's hash made of its size and the
// pieces' hashes, so that the pieces of a large file can be hashed on several threads.
using ContentHash = std::array<unsigned char, crypto_generichash_BYTES>;

// A regular file's size and modification time, as the quick check compares them.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // nanoseconds since 1970

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file; nothing when there is no such file.
std::optional<FileStamp> stampOf(const std::string& path);

// The hash of these bytes, as hashOfFile gives it for a file that holds them.
ContentHash hashOfBytes(std::string_view bytes);

// The hash of a regular file's whole content, when its stamp was `expected` before and
// after the read (so the hash is of the content that stamp stands for); nothing when the
// file cannot be read or changed meanwhile, or `cancel` was set.
std::optional<ContentHash> hashOfFile(const std::string& path, const FileStamp& expected,
                                      const std::atomic<bool>* cancel = nullptr);
