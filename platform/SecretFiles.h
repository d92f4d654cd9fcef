// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Files that are never published, whatever a publish list names: those in the folders
// where the user's secrets live, and any file that begins like a private key. A session
// file is a document that comes from anywhere; its list may name ~/.ssh/.
class SecretFiles {
public:
    struct Folder {
        std::string path;   // as given; compared by its real path
        std::string holds;  // what it holds, for the reason: "SSH keys"
    };
    explicit SecretFiles(const std::vector<Folder>& folders);

    // The user's own: ~/.ssh, ~/.gnupg and this program's configuration and state folders,
    // as the environment names them now.
    static SecretFiles user();

    // Why the file at `path` is never published ("holds a private key", "lies in
    // /home/a/.ssh, which holds SSH keys"), or nothing. A link counts as the file it leads
    // to; a path that names no readable regular file is judged by its folder alone.
    std::optional<std::string> reasonFor(const std::string& path) const;
    // The same for a file already open for reading, judged by where it really is and by its
    // first bytes (read without moving its offset): what is sent is what was checked.
    std::optional<std::string> reasonForOpen(int fd) const;

    // The reason of the folder rule alone, for a path that is real already (no link or
    // ".." in it): nothing of the file is read.
    std::optional<std::string> reasonForPlace(const std::string& realPath) const;

private:
    struct Resolved {
        std::string real;
        std::string reason;
    };
    std::vector<Resolved> m_folders;
};

// How many bytes of a file's start beginsLikePrivateKey looks at.
inline constexpr std::size_t kKeyHeaderBytes = 1024;

// Whether the text begins (after blank space and a UTF-8 byte order mark) like a private
// key: a PEM block whose label ends in "PRIVATE KEY" (RSA, EC, DSA, OPENSSH, ENCRYPTED and
// plain PKCS #8 keys), a PGP private key block, a PuTTY key file, or an SSH1 key file.
bool beginsLikePrivateKey(std::string_view start);
