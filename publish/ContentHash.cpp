// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/ContentHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kPiece = 1024 * 1024;
// A file of fewer pieces than this is hashed on the calling thread alone.
constexpr std::uint64_t kPiecesPerThread = 8;
constexpr unsigned kMaxThreads = 4;

FileStamp stampOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void initSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

ContentHash hashOfPiece(const unsigned char* data, std::size_t size) {
    ContentHash hash{};
    crypto_generichash(hash.data(), hash.size(), data, size, nullptr, 0);
    return hash;
}

// The content's hash: its size (8 bytes, little-endian), then each piece's hash.
ContentHash hashOfPieces(std::uint64_t size, const std::vector<ContentHash>& pieces) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<unsigned char>(size >> (8 * i));
    }
    crypto_generichash_update(&state, length, sizeof length);
    for (const ContentHash& piece : pieces) {
        crypto_generichash_update(&state, piece.data(), piece.size());
    }
    ContentHash hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

std::uint64_t piecesOf(std::uint64_t size) {
    return std::max<std::uint64_t>(1, (size + kPiece - 1) / kPiece);
}

// Reads exactly `size` bytes at `offset`; false on an error or an early end.
bool readAt(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n =
            ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return stampOf(info);
}

ContentHash hashOfBytes(std::string_view bytes) {
    initSodium();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<ContentHash> pieces(piecesOf(bytes.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t from = i * kPiece;
        pieces[i] = hashOfPiece(data + from, std::min<std::size_t>(kPiece, bytes.size() - from));
    }
    return hashOfPieces(bytes.size(), pieces);
}

std::optional<ContentHash> hashOfFile(const std::string& path, const FileStamp& expected,
                                      const std::atomic<bool>* cancel) {
    initSodium();
    // Non-blocking, so a FIFO put in the file's place cannot hold the run in its open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    // Read as long as the stamp says, and believed when the stamp still holds afterwards:
    // a file written meanwhile has another time.
    const std::uint64_t size = expected.size;
    std::vector<ContentHash> pieces(piecesOf(size));
    std::atomic<bool> failed{false};
    const auto work = [&](std::uint64_t first, std::uint64_t step) {
        std::vector<unsigned char> buffer(std::min(kPiece, std::max<std::uint64_t>(size, 1)));
        for (std::uint64_t i = first; i < pieces.size() && !failed; i += step) {
            const std::uint64_t from = i * kPiece;
            const std::size_t length = static_cast<std::size_t>(std::min(kPiece, size - from));
            if ((cancel != nullptr && cancel->load()) || !readAt(fd, buffer.data(), length, from)) {
                failed = true;
                return;
            }
            pieces[i] = hashOfPiece(buffer.data(), length);
        }
    };
    unsigned threads = 1;
    if (pieces.size() >= 2 * kPiecesPerThread) {  // asking for the processors costs a read
        threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
            pieces.size() / kPiecesPerThread, 1,
            std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()))));
    }
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < threads; ++k) {
        helpers.emplace_back(work, k, threads);
    }
    work(0, threads);
    for (std::thread& t : helpers) {
        t.join();
    }
    struct stat info {};
    const bool whole =
        !failed && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && stampOf(info) == expected;
    ::close(fd);
    if (!whole) {
        return std::nullopt;
    }
    return hashOfPieces(size, pieces);
}
