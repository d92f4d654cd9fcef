// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PasswordProtector.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/CException.h"
#include "platform/PrivateFile.h"
#include "platform/Secret.h"
#include "platform/UserFolders.h"

namespace {

constexpr std::string_view marker = "QUARVEL-PROTECTED:";
constexpr std::string_view version1 = "QUARVEL-PROTECTED:1:";
constexpr char keyFileName[] = "password.key";

using Key = KeyRing::Key;
static_assert(std::tuple_size_v<Key> == crypto_secretbox_KEYBYTES);

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

void initSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::string reason(int error) {
    return std::strerror(error);
}

CFileException keyError(const std::string& path, const std::string& what) {
    return CFileException("The password key file " + path + " " + what + ".");
}

enum class KeyLoad { Loaded, Missing, Refused };

// Reads the key when the file is ours, regular, of the right size and closed to others.
KeyLoad loadKey(const std::string& path, Key& key, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        why = reason(error);
        return error == ENOENT || error == ENOTDIR ? KeyLoad::Missing : KeyLoad::Refused;
    }
    struct stat info {};
    KeyLoad result = KeyLoad::Refused;
    if (fstat(fd, &info) != 0) {
        why = reason(errno);
    } else if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        why = "is not a file of this user";
    } else if ((info.st_mode & 077) != 0) {
        why = "can be used by other users";
    } else if (info.st_size != static_cast<off_t>(key.size()) ||
               ::read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
        why = "is damaged";
    } else {
        result = KeyLoad::Loaded;
    }
    ::close(fd);
    return result;
}

// Writes a new key under a private name and links it into place, so that the key file
// appears whole, with mode 0600 from the start. When another process was quicker, its
// key is the one used.
void createKey(const std::string& folder, const std::string& path, Key& key) {
    if (!makePrivateFolder(folder)) {
        throw keyError(path, "could not be created (" + reason(errno) + ")");
    }
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        folder + "/.password.key." + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw keyError(path, "could not be created (" + reason(errno) + ")");
    }
    crypto_secretbox_keygen(key.data());
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd) == 0;
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        throw keyError(path, "could not be written (" + reason(written ? errno : error) + ")");
    }
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked) {
        return;
    }
    std::string why;
    if (linkError != EEXIST || loadKey(path, key, why) != KeyLoad::Loaded) {
        throw keyError(path,
                       "could not be created (" + (why.empty() ? reason(linkError) : why) + ")");
    }
}

// The key the keyring holds for the folder, or a new one it has taken; false when the
// keyring cannot be reached or does not take it. A new key is read back after it is
// stored, so that of two processes storing one at once, both use the one that stays.
bool keyFromKeyRing(const KeyRing& keyRing, const std::string& folder, Key& key) {
    if (keyRing.load(folder, key)) {
        return true;
    }
    crypto_secretbox_keygen(key.data());
    return keyRing.store(folder, key) && keyRing.load(folder, key);
}

// Opens a secretbox of `cipher` (MAC and ciphertext) under `key` into `out`, which has
// the room for the plain text.
bool openBox(const unsigned char* cipher, std::size_t cipherSize, const unsigned char* nonce,
             const Key& key, std::string& out) {
    return crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), cipher,
                                      cipherSize, nonce, key.data()) == 0;
}

}  // namespace

PasswordProtector::PasswordProtector(std::string keyFolder, const KeyRing* keyRing)
    : m_keyFolder(std::move(keyFolder)), m_keyRing(keyRing) {
    initSodium();
}

std::string PasswordProtector::defaultKeyFolder() {
    return userFolder(UserFolder::Config);
}

std::string PasswordProtector::keyPath() const {
    return m_keyFolder + "/" + keyFileName;
}

std::string PasswordProtector::protect(const std::string& password) const {
    const std::string path = keyPath();
    KeyHolder holder;
    std::string why;
    switch (loadKey(path, holder.key, why)) {
        case KeyLoad::Loaded:
            break;
        case KeyLoad::Missing:
            if (!m_keyRing || !keyFromKeyRing(*m_keyRing, m_keyFolder, holder.key)) {
                createKey(m_keyFolder, path, holder.key);
            }
            break;
        case KeyLoad::Refused:
            throw keyError(path, "is not used: " + why);
    }
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   password.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                          nonce, holder.key.data());
    std::string line(version1);
    const std::size_t base64Size =
        sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL);
    const std::size_t offset = line.size();
    line.resize(offset + base64Size);
    sodium_bin2base64(line.data() + offset, base64Size, box.data(), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    line.resize(offset + base64Size - 1);  // without the terminating zero
    return line;
}

bool PasswordProtector::isProtected(std::string_view line) {
    return line.starts_with(marker);
}

std::optional<std::string> PasswordProtector::unprotect(const std::string& line) const {
    if (!line.starts_with(version1)) {
        return std::nullopt;
    }
    const std::string_view text = std::string_view(line).substr(version1.size());
    std::vector<unsigned char> box(text.size() / 4 * 3 + 3);
    std::size_t boxSize = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &boxSize, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() ||
        boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    const unsigned char* nonce = box.data();
    const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
    // The password is opened straight into the string handed back, so no other copy of
    // it is left behind.
    std::optional<std::string> password(std::in_place, cipherSize - crypto_secretbox_MACBYTES,
                                        '\0');
    KeyHolder holder;
    std::string why;
    if (loadKey(keyPath(), holder.key, why) == KeyLoad::Loaded &&
        openBox(cipher, cipherSize, nonce, holder.key, *password)) {
        return password;
    }
    // A line saved while the key was kept in the keyring opens only under that key.
    if (m_keyRing && m_keyRing->load(m_keyFolder, holder.key) &&
        openBox(cipher, cipherSize, nonce, holder.key, *password)) {
        return password;
    }
    wipeSecret(*password);
    return std::nullopt;
}
