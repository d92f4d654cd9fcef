// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libssh/libssh.h>

#include <optional>
#include <set>
#include <string>

#include "platform/FtpServerName.h"
#include "platform/TrustQuestion.h"

// Decides whether an SSH server's host key is trusted, against the user's OpenSSH
// known_hosts file and the system's (/etc/ssh/ssh_known_hosts), hashed host names
// included: a key known in either passes, an unknown one passes only when its fingerprint
// was accepted, and one that differs from the known key of its type never does. Keys are
// only ever added to the user's file.
class HostKeyCheck {
public:
    // knownHostsFile: the user's file, to check against and add to; systemFile: read only.
    HostKeyCheck(const FtpServerName& server, std::string knownHostsFile,
                 std::string systemFile = defaultSystemKnownHostsFile());

    const std::string& knownHostsFile() const { return m_file; }
    void accept(const std::string& fingerprint) { m_accepted.insert(fingerprint); }

    // Points a session that is yet to connect at the two known_hosts files and no other;
    // false when libssh refuses the options.
    bool prepare(ssh_session session) const;

    // Checks the host key of a session whose key exchange is done. False when it is not
    // trusted: refused() then holds the question, or nothing when the session had no key
    // to check.
    bool trusts(ssh_session session);

    // The last key refused, as a question (changed: it differs from the known key);
    // nothing when none was.
    const std::optional<TrustQuestion>& refused() const { return m_refused; }
    void clearRefused() { m_refused.reset(); }

    // Adds the key last refused to the known_hosts file as one line at its end (the file
    // created with mode 0600, its folder 0700), never rewriting a line already there.
    // Raises CFileException naming the file when it cannot be written.
    void rememberRefusedKey() const;

    // The user's known_hosts: $HOME/.ssh/known_hosts.
    static std::string defaultKnownHostsFile();
    static std::string defaultSystemKnownHostsFile() { return "/etc/ssh/ssh_known_hosts"; }

private:
    FtpServerName m_server;
    std::string m_file;
    std::string m_systemFile;
    std::set<std::string> m_accepted;
    std::optional<TrustQuestion> m_refused;
    std::string m_refusedLine;  // the refused key's known_hosts line, with its line end
};
