// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/HostKeyCheck.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/CException.h"
#include "platform/PrivateFile.h"
#include "platform/UserFolders.h"

namespace {

// OpenSSH's form of the key's fingerprint, as `ssh-keygen -l` prints it: "SHA256:" and
// the unpadded base64 of the SHA-256 of the key blob. Empty when it cannot be made.
std::string fingerprintOf(const ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) {
        return {};
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string fingerprint = text != nullptr ? text : "";
    ssh_string_free_char(text);
    return fingerprint;
}

// The known_hosts line libssh would write for the session's host and key.
std::string knownHostsLineOf(ssh_session session) {
    char* entry = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &entry) != SSH_OK || entry == nullptr) {
        return {};
    }
    std::string line = entry;
    ssh_string_free_char(entry);
    if (!line.ends_with('\n')) {
        line += '\n';
    }
    return line;
}

}  // namespace

HostKeyCheck::HostKeyCheck(const FtpServerName& server, std::string knownHostsFile,
                           std::string systemFile)
    : m_server(server), m_file(std::move(knownHostsFile)), m_systemFile(std::move(systemFile)) {}

std::string HostKeyCheck::defaultKnownHostsFile() {
    return homeFolder() + "/.ssh/known_hosts";
}

bool HostKeyCheck::prepare(ssh_session session) const {
    // libssh expands "%" escapes in the path; "%%" keeps a "%" of the name.
    const auto escaped = [](const std::string& file) {
        std::string path;
        for (const char c : file) {
            path += c == '%' ? "%%" : std::string(1, c);
        }
        return path;
    };
    const int strict = 1;
    const std::string system = m_systemFile.empty() ? "/dev/null" : escaped(m_systemFile);
    return ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, escaped(m_file).c_str()) == SSH_OK &&
           ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, system.c_str()) == SSH_OK &&
           ssh_options_set(session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict) == SSH_OK;
}

bool HostKeyCheck::trusts(ssh_session session) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr) {
        return false;
    }
    const std::string fingerprint = fingerprintOf(key);
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    const std::string keyType = type != nullptr ? type : "";
    ssh_key_free(key);
    if (fingerprint.empty()) {
        return false;
    }

    const ssh_known_hosts_e known = ssh_session_is_known_server(session);
    if (known == SSH_KNOWN_HOSTS_OK) {
        return true;
    }
    if (known == SSH_KNOWN_HOSTS_ERROR) {
        return false;
    }
    // A key of a type that the file does not hold for this server is a new key, as for
    // OpenSSH's client: asked about, not refused.
    const bool changed = known == SSH_KNOWN_HOSTS_CHANGED;
    if (!changed && m_accepted.count(fingerprint) != 0) {
        return true;
    }
    TrustQuestion question;
    question.kind = TrustQuestion::Kind::HostKey;
    question.server = m_server.authority();
    question.keyType = keyType;
    question.fingerprint = fingerprint;
    question.changed = changed;
    question.problem =
        changed ? "it differs from the key known for this server"
        : known == SSH_KNOWN_HOSTS_OTHER
            ? "it is not in " + m_file + ", which holds a key of another type " + "for this server"
            : "it is not in " + m_file;
    m_refused = std::move(question);
    m_refusedLine = knownHostsLineOf(session);
    return false;
}

void HostKeyCheck::rememberRefusedKey() const {
    const auto fail = [this](int error) {
        return CFileException("The known hosts file " + m_file + " could not be written (" +
                              std::strerror(error) + ").");
    };
    if (!m_refused || m_refusedLine.empty()) {
        return;
    }
    const auto slash = m_file.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makePrivateFolder(m_file.substr(0, slash))) {
        throw fail(errno);
    }
    std::string line = m_refusedLine;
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
