// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/ContentHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>
// Inlined here: one hash function is not worth a shared library at every start.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "publish/ContentHashPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Fingerprints content in two ways: as one running XXH3 hash, or as a BLAKE2b hash over the hashes
// of 1 MiB pieces, which several threads can work out at once. ContentHasher does the first for
// bytes as they come, and hashOfBytes and hashOfFile use it too; hashOfPieces finishes the second.
// File reads are tied to a FileStamp, and a result counts only if the stamp still holds after
// reading. The piece size is part of the BLAKE2b result, so another value would no longer match
// stored hashes.
constexpr std::uint64_t kPiece = 1024 * 1024;
// A file of fewer pieces than this is hashed on the calling thread alone.
constexpr std::uint64_t kPiecesPerThread = 8;
constexpr unsigned kMaxThreads = 4;

FileStamp stampOf(const struct stat& info) {
    // The seconds are widened to 64 bits before they are multiplied: 2 s and 5 ns become
    // 2000000005.
    return {static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void initSodium() {
    // sodium_init() returns 1 when the library is already set up, so only a negative value is a
    // failure and repeated calls do no harm.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

using PieceHash = std::array<unsigned char, crypto_generichash_BYTES>;

PieceHash hashOfPiece(const unsigned char* data, std::size_t size) {
    PieceHash hash{};
    crypto_generichash(hash.data(), hash.size(), data, size, nullptr, 0);
    return hash;
}

// The older kind's hash: the size (8 bytes, little-endian), then each piece's hash.
ContentHash hashOfPieces(std::uint64_t size, const std::vector<PieceHash>& pieces) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) {
        // Shifting gives the same byte order on every machine: a size of 258 becomes 2, 1 and six
        // zeros.
        length[i] = static_cast<unsigned char>(size >> (8 * i));
    }
    crypto_generichash_update(&state, length, sizeof length);
    for (const PieceHash& piece : pieces) {
        crypto_generichash_update(&state, piece.data(), piece.size());
    }
    ContentHash hash;
    hash.kind = ContentHash::Kind::Blake2Pieces;
    crypto_generichash_final(&state, hash.bytes.data(), crypto_generichash_BYTES);
    return hash;
}

// Rounds up, so 1 MiB and one byte make 2 pieces. Empty content still counts as one piece, whose
// hash is that of no bytes.
std::uint64_t piecesOf(std::uint64_t size) {
    return std::max<std::uint64_t>(1, (size + kPiece - 1) / kPiece);
}

// Reads exactly `size` bytes at `offset`; false on an error or an early end.
bool readAt(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    // pread() may return fewer bytes than asked for, so the loop goes on from where it stopped. It
    // leaves the descriptor's own position alone, which lets several threads read through one
    // descriptor.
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

ContentHash hashOfBytes(std::string_view bytes, ContentHash::Kind kind) {
    if (kind == ContentHash::Kind::Xxh3) {
        // XXH3 gives the same result however the input is divided, so one add() here matches
        // hashOfFile's many.
        ContentHasher hasher;
        hasher.add(bytes.data(), bytes.size());
        return hasher.hash();
    }
    initSodium();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<PieceHash> pieces(piecesOf(bytes.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t from = i * kPiece;
        pieces[i] = hashOfPiece(data + from, std::min<std::size_t>(kPiece, bytes.size() - from));
    }
    return hashOfPieces(bytes.size(), pieces);
}

// The pieces reach `each` before the closing stamp check, so on false the caller must discard
// whatever it built from them. A length of 0 calls `each` not at all and only compares the stamps.
bool readFileStart(const std::string& path, const FileStamp& expected, std::uint64_t length,
                   const std::function<bool(const unsigned char*, std::size_t)>& each) {
    // A missing or non-regular file has no stamp, and an empty optional never equals `expected`,
    // so it fails here too.
    if (length > expected.size || stampOf(path) != expected) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    std::vector<unsigned char> buffer(std::min(kPiece, std::max<std::uint64_t>(length, 1)));
    bool read = true;
    for (std::uint64_t from = 0; from < length && read; from += kPiece) {
        const std::size_t size = static_cast<std::size_t>(std::min(kPiece, length - from));
        read = readAt(fd, buffer.data(), size, from) && each(buffer.data(), size);
    }
    ::close(fd);
    return read && stampOf(path) == expected;
}

std::optional<ContentHash> hashOfFile(const std::string& path, const FileStamp& expected,
                                      const std::atomic<bool>* cancel, ContentHash::Kind kind) {
    // Non-blocking, so a FIFO put in the file's place cannot hold the run in its open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    // Read as long as the stamp says, and believed when the stamp still holds afterwards:
    // a file written meanwhile has another time.
    const std::uint64_t size = expected.size;
    // Shared by all the workers: the first one to fail or see the cancel makes the others stop
    // before their next piece.
    std::atomic<bool> failed{false};
    ContentHash result;
    if (kind == ContentHash::Kind::Xxh3) {
        // One thread keeps up with the disk: XXH3 runs at memory speed.
        ContentHasher hasher;
        std::vector<unsigned char> buffer(std::min(kPiece, std::max<std::uint64_t>(size, 1)));
        for (std::uint64_t from = 0; from < size && !failed; from += kPiece) {
            // The last piece may be short: with 2.5 MiB the third read is of half a MiB.
            const std::size_t length = static_cast<std::size_t>(std::min(kPiece, size - from));
            // The cancel is looked at once per piece, so at most one more piece is read after it
            // is set.
            if ((cancel != nullptr && cancel->load()) || !readAt(fd, buffer.data(), length, from)) {
                failed = true;
                break;
            }
            hasher.add(buffer.data(), length);
        }
        result = hasher.hash();
    } else {
        initSodium();
        std::vector<PieceHash> pieces(piecesOf(size));
        // Each worker takes every step-th piece: with 3 threads the first does 0, 3, 6 and the
        // second 1, 4, 7. No two write the same element of `pieces`, so it needs no lock.
        const auto work = [&](std::uint64_t first, std::uint64_t step) {
            std::vector<unsigned char> buffer(std::min(kPiece, std::max<std::uint64_t>(size, 1)));
            for (std::uint64_t i = first; i < pieces.size() && !failed; i += step) {
                const std::uint64_t from = i * kPiece;
                const std::size_t length = static_cast<std::size_t>(std::min(kPiece, size - from));
                if ((cancel != nullptr && cancel->load()) ||
                    !readAt(fd, buffer.data(), length, from)) {
                    failed = true;
                    return;
                }
                pieces[i] = hashOfPiece(buffer.data(), length);
            }
        };
        unsigned threads = 1;
        if (pieces.size() >= 2 * kPiecesPerThread) {  // asking for the processors costs a read
            // One thread for each 8 pieces, limited by the processors and by kMaxThreads: 20
            // pieces give 2, and 100 give 12, cut to at most 4. hardware_concurrency() may return
            // 0 when it does not know, hence the inner max, which keeps the upper bound from
            // falling below the lower one.
            threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
                pieces.size() / kPiecesPerThread, 1,
                std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()))));
        }
        std::vector<std::thread> helpers;
        for (unsigned k = 1; k < threads; ++k) {
            helpers.emplace_back(work, k, threads);
        }
        // The calling thread takes the share that starts at piece 0, which is why the helpers
        // count from 1.
        work(0, threads);
        for (std::thread& t : helpers) {
            // The helpers use this function's locals and the descriptor, so they must end before
            // the pieces are combined and the file is closed.
            t.join();
        }
        result = hashOfPieces(size, pieces);
    }
    struct stat info {};
    // Checks the open descriptor, not the path, so the stamp is that of the file actually read.
    // For a size of 0 nothing was read, and this check alone rejects a FIFO or a file that has
    // grown.
    const bool whole =
        !failed && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && stampOf(info) == expected;
    ::close(fd);
    if (!whole) {
        return std::nullopt;
    }
    return result;
}

std::optional<ContentHash> ContentHash::fromBlob(const void* blob, std::size_t size) {
    ContentHash hash;
    // The length alone tells the kind. A 16-byte blob leaves the other 16 bytes zero, as hash()
    // does, and operator== relies on that because it compares all 32.
    if (size == 16) {
        hash.kind = Kind::Xxh3;
    } else if (size == crypto_generichash_BYTES) {
        hash.kind = Kind::Blake2Pieces;
    } else {
        return std::nullopt;
    }
    std::memcpy(hash.bytes.data(), blob, size);
    return hash;
}

namespace {

using Update = void (*)(void* state, const void* data, std::size_t size);

void xxh3UpdateBaseline(void* state, const void* data, std::size_t size) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

bool hasAvx2() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");  // also asks whether the OS saves it
    return has;
#else
    return false;
#endif
}

Update updateOf(ContentHasher::Path path) {
#if defined(__x86_64__)
    if (path != ContentHasher::Path::Baseline && hasAvx2()) {
        return xxh3UpdateAvx2;
    }
#endif
    (void)path;
    return xxh3UpdateBaseline;
}

}  // namespace

bool ContentHasher::runs(Path path) {
    return path != Path::Avx2 || hasAvx2();
}

struct ContentHasher::State {
    XXH3_state_t* xxh = XXH3_createState();
    Update update;
    explicit State(Update u) : update(u) {
        if (xxh == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~State() { XXH3_freeState(xxh); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

ContentHasher::ContentHasher(Path path) : m_state(std::make_unique<State>(updateOf(path))) {
    restart();
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
ContentHasher::~ContentHasher() = default;

void ContentHasher::restart() {
    XXH3_128bits_reset(m_state->xxh);
    m_length = 0;
}

void ContentHasher::add(const void* data, std::size_t size) {
    m_state->update(m_state->xxh, data, size);
    m_length += size;
}

ContentHash ContentHasher::hash() const {
    XXH128_canonical_t canonical;
    // The canonical form has a fixed byte order, so stored hashes compare equal across machines.
    // Taking the digest leaves the state unchanged, so more content may still be added afterwards.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state->xxh));
    ContentHash hash;
    hash.kind = ContentHash::Kind::Xxh3;
    static_assert(sizeof canonical.digest == 16);
    std::memcpy(hash.bytes.data(), canonical.digest, sizeof canonical.digest);
    return hash;
}
