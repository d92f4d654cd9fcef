#include "publish/ContentHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace {

FileStamp stampOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

ContentHasher::ContentHasher() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
    restart();
}

void ContentHasher::restart() {
    crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES);
    m_bytes = 0;
}

void ContentHasher::add(const void* data, std::size_t size) {
    crypto_generichash_update(&m_state, static_cast<const unsigned char*>(data), size);
    m_bytes += size;
}

ContentHash ContentHasher::finish() {
    ContentHash hash{};
    crypto_generichash_final(&m_state, hash.data(), hash.size());
    return hash;
}

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return stampOf(info);
}

std::optional<ContentHash> hashOfFile(const std::string& path, const FileStamp& expected) {
    // Non-blocking, so a FIFO put in the file's place cannot hold the run in its open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<ContentHash> result;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && stampOf(info) == expected) {
        ContentHasher hasher;
        std::vector<unsigned char> buffer(256 * 1024);
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) {
                hasher.add(buffer.data(), static_cast<std::size_t>(n));
            }
        }
        if (n == 0 && hasher.bytes() == expected.size && ::fstat(fd, &info) == 0 &&
            stampOf(info) == expected) {
            result = hasher.finish();
        }
    }
    ::close(fd);
    return result;
}
