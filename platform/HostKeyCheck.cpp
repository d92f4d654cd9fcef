#include "platform/HostKeyCheck.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/CException.h"

namespace {

std::string base64(const std::string& bytes) {
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int length =
        EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(length < 0 ? 0 : length));
}

std::string unbase64(const std::string& text) {
    std::vector<unsigned char> bytes(3 * (text.size() / 4) + 3);
    const int length =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    std::size_t size = static_cast<std::size_t>(length);
    // EVP_DecodeBlock counts the padding as bytes.
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && size > 0; ++it) {
        --size;
    }
    return std::string(reinterpret_cast<const char*>(bytes.data()), size);
}

// The key type named at the start of the blob ("ssh-ed25519", "ecdsa-sha2-nistp256", ...).
std::string keyTypeOf(const std::string& blob) {
    if (blob.size() < 4) {
        return {};
    }
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t length = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) |
                               (std::size_t(b[2]) << 8) | std::size_t(b[3]);
    if (length > blob.size() - 4 || length > 64) {
        return {};
    }
    return blob.substr(4, length);
}

bool makeFolder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string hostKeyFingerprint(const std::string& blob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    std::string text = base64(std::string(reinterpret_cast<const char*>(digest), length));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return "SHA256:" + text;
}

HostKeyCheck::HostKeyCheck(const FtpServerName& server, std::string knownHostsFile)
    : m_server(server), m_file(std::move(knownHostsFile)) {}

std::string HostKeyCheck::defaultKnownHostsFile() {
    const char* home = std::getenv("HOME");
    std::string folder;
    if (home != nullptr && home[0] == '/') {
        folder = home;
    } else if (const passwd* user = getpwuid(geteuid()); user != nullptr && user->pw_dir) {
        folder = user->pw_dir;
    }
    return folder + "/.ssh/known_hosts";
}

int HostKeyCheck::decide(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match,
                         void* self) {
    return static_cast<HostKeyCheck*>(self)->decideKey(found, match);
}

int HostKeyCheck::decideKey(const curl_khkey* found, curl_khmatch match) {
    if (match == CURLKHMATCH_OK) {
        return CURLKHSTAT_FINE;
    }
    if (found == nullptr || found->key == nullptr) {
        return CURLKHSTAT_REJECT;
    }
    const std::string blob =
        found->len > 0 ? std::string(found->key, found->len) : unbase64(std::string(found->key));
    const std::string fingerprint = hostKeyFingerprint(blob);
    if (match == CURLKHMATCH_MISSING && m_accepted.count(fingerprint) != 0) {
        return CURLKHSTAT_FINE;
    }
    TrustQuestion question;
    question.kind = TrustQuestion::Kind::HostKey;
    question.server = m_server.authority();
    question.keyType = keyTypeOf(blob);
    question.fingerprint = fingerprint;
    question.changed = match == CURLKHMATCH_MISMATCH;
    question.problem = question.changed ? "it differs from the key known for this server"
                                        : "it is not in " + m_file;
    m_refused = std::move(question);
    m_refusedKey = base64(blob);
    return CURLKHSTAT_REJECT;
}

void HostKeyCheck::rememberRefusedKey() const {
    const auto fail = [this](int error) {
        return CFileException("The known hosts file " + m_file + " could not be written (" +
                              std::strerror(error) + ").");
    };
    if (!m_refused || m_refusedKey.empty()) {
        return;
    }
    const auto slash = m_file.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolder(m_file.substr(0, slash))) {
        throw fail(errno);
    }
    // OpenSSH's form: the bare host on port 22, "[host]:port" on any other.
    const std::string name = m_server.port == 22
                                 ? m_server.host
                                 : "[" + m_server.host + "]:" + std::to_string(m_server.port);
    std::string line = name + " " + m_refused->keyType + " " + m_refusedKey + "\n";

    const int fd = ::open(m_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw fail(errno);
    }
    // A last line without its line end would take the new entry into it.
    struct stat info {};
    char last = '\n';
    if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
        ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
        line.insert(line.begin(), '\n');
    }
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        throw fail(written ? errno : error);
    }
}
