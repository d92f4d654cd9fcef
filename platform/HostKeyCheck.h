#pragma once

#include <curl/curl.h>

#include <optional>
#include <set>
#include <string>

#include "platform/FtpServerName.h"
#include "platform/TrustQuestion.h"

// Decides whether an SSH server's host key is trusted, against an OpenSSH known_hosts
// file (hashed host names included): a known key passes, an unknown one passes only when
// its fingerprint was accepted, and one that differs from the known key never does.
class HostKeyCheck {
public:
    // knownHostsFile: the file to check against and add to.
    HostKeyCheck(const FtpServerName& server, std::string knownHostsFile);

    const std::string& knownHostsFile() const { return m_file; }
    void accept(const std::string& fingerprint) { m_accepted.insert(fingerprint); }

    // The last key refused, as a question (changed: it differs from the known key);
    // nothing when none was.
    const std::optional<TrustQuestion>& refused() const { return m_refused; }
    void clearRefused() { m_refused.reset(); }

    // Adds the key last refused to the known_hosts file (created with mode 0600, its
    // folder 0700), keeping every line already there. Raises CFileException naming the
    // file when it cannot be written.
    void rememberRefusedKey() const;

    // For CURLOPT_SSH_KEYFUNCTION (data: this check).
    static int decide(CURL* curl, const curl_khkey* known, const curl_khkey* found,
                      curl_khmatch match, void* self);

    // The user's known_hosts: $HOME/.ssh/known_hosts.
    static std::string defaultKnownHostsFile();

private:
    int decideKey(const curl_khkey* found, curl_khmatch match);

    FtpServerName m_server;
    std::string m_file;
    std::set<std::string> m_accepted;
    std::optional<TrustQuestion> m_refused;
    std::string m_refusedKey;  // the refused key's blob in base64
};

// OpenSSH's form of a host key's fingerprint: "SHA256:" + unpadded base64 of the SHA-256
// of the key blob.
std::string hostKeyFingerprint(const std::string& blob);
