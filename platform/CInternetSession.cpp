// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CInternetSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/CertificateCheck.h"
#include "platform/CurlFtpConnection.h"
#include "platform/FtpServerName.h"
#include "platform/HostKeyCheck.h"
#include "platform/PasswordProtector.h"
#include "platform/PipelinedFtpConnection.h"
#include "platform/SftpConnection.h"
#include "platform/TrustStore.h"

namespace {

// libcurl's global set-up, done once for the whole program before the first handle.
CURLcode initLibcurl() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // Sessions built on several threads at the same moment wait here for the one set-up. A failure
    // is kept in `result` as well: it is not tried again, and each later session gets the same
    // code and throws.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

}  // namespace

CInternetSession::CInternetSession(std::string agent, InternetTimeouts timeouts,
                                   TrustSettings trust)
    : m_agent(std::move(agent)), m_timeouts(timeouts), m_trust(std::move(trust)) {
    // Filled in here so that connectTls can hand the folder to TrustStore without a test of its
    // own. An empty knownHostsFile stays empty until connectSftp replaces it.
    if (m_trust.configFolder.empty()) {
        m_trust.configFolder = PasswordProtector::defaultKeyFolder();
    }
    if (initLibcurl() != CURLE_OK) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
}

CInternetSession::~CInternetSession() = default;

std::unique_ptr<CFtpConnection> FtpConnector::connectWith(const std::string& server,
                                                          const std::string& user,
                                                          const std::string& password,
                                                          TransferControl* control,
                                                          DataConnections) {
    // For connectors that offer no choice of data connection: the wish is dropped and the plain
    // connect runs. CInternetSession overrides this and honours it.
    return connect(server, user, password, control);
}

UploadResult CFtpConnection::MakeDirectory(const std::string&, TransferControl*) {
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot create folders.");
}

void CInternetSession::trustForThisSession(const std::string& fingerprint) {
    // The checks compare fingerprints as exact text, so a certificate's is brought to the form
    // certificateFingerprint gives: "ab12..." with 64 digits is stored as "AB:12:...". The set is
    // copied into a check when a connect begins, so a fingerprint added later counts from the next
    // connect on.
    m_trusted.insert(normalizedCertificateFingerprint(fingerprint));
}

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(
    const std::string& server, const std::string& user, const std::string& password, int port,
    DataConnections dataConnections, TransferControl* control) {
    const ServerField field = readServerField(server, port);
    if (!field.name) {
        throw CInternetException(InternetError::InvalidServerName, field.problem);
    }
    const FtpServerName* name = &*field.name;
    switch (name->security) {
        case FtpSecurity::ExplicitTls:
        case FtpSecurity::ImplicitTls:
            return connectTls(*name, user, password, control);
        case FtpSecurity::Sftp:
            return connectSftp(*name, user, password, control);
        case FtpSecurity::Plain:
            break;
    }
    if (m_ftpEngine == FtpEngine::Pipelined && dataConnections == DataConnections::PassiveFirst) {
        return PipelinedFtpConnection::open(*name, user, password, m_timeouts, control);
    }
    return CurlFtpConnection::open(*name, user, password, dataConnections, m_timeouts, {}, control);
}

// A certificate that cannot be verified is put to the user between two connects, so no
// TLS handshake waits on the answer; the second connect takes only that certificate.
std::unique_ptr<CFtpConnection> CInternetSession::connectTls(const FtpServerName& name,
                                                             const std::string& user,
                                                             const std::string& password,
                                                             TransferControl* control) {
    const TrustStore store(m_trust.configFolder);
    const std::string server = name.authority();
    auto check = std::make_shared<CertificateCheck>(name.host, server, m_trust.caFile,
                                                    store.fingerprintFor(server));
    for (const std::string& fingerprint : m_trusted) {
        check->accept(fingerprint);
    }
    const auto open = [&]() -> std::unique_ptr<CFtpConnection> {
        if (m_ftpEngine == FtpEngine::Pipelined) {
            return PipelinedFtpConnection::open(name, user, password, m_timeouts, control, check);
        }
        return CurlFtpConnection::open(name, user, password, DataConnections::PassiveFirst,
                                       m_timeouts, check, control);
    };
    try {
        return open();
    } catch (const CUntrustedServerException& e) {
        if (!m_ask || !m_ask(e.question())) {
            throw;
        }
        store.remember(server, e.fingerprint());
        check->accept(e.fingerprint());
        check->clearRefused();
    }
    return open();
}

// An unknown host key is put to the user between two connects, like a certificate; a key
// that differs from the known one is refused without a question.
std::unique_ptr<CFtpConnection> CInternetSession::connectSftp(const FtpServerName& name,
                                                              const std::string& user,
                                                              const std::string& password,
                                                              TransferControl* control) {
    auto check = std::make_shared<HostKeyCheck>(
        name,
        m_trust.knownHostsFile.empty() ? HostKeyCheck::defaultKnownHostsFile()
                                       : m_trust.knownHostsFile,
        m_sshLogin.systemKnownHostsFile.empty() ? HostKeyCheck::defaultSystemKnownHostsFile()
                                                : m_sshLogin.systemKnownHostsFile);
    for (const std::string& fingerprint : m_trusted) {
        check->accept(fingerprint);
    }
    // The destination's own keys after those given for the whole session (--identity).
    SshLogin login = m_sshLogin;
    // The keys go into a copy, so those of one destination do not pile up in m_sshLogin for the
    // next. Paths already listed are skipped: session keys {a, b} and destination keys {b, c} give
    // {a, b, c}.
    for (const std::string& key : m_destinationKeys) {
        if (std::find(login.identityFiles.begin(), login.identityFiles.end(), key) ==
            login.identityFiles.end()) {
            login.identityFiles.push_back(key);
        }
    }
    try {
        return SftpConnection::open(name, user, password, m_timeouts, check, control, login,
                                    m_passphrases);
    } catch (const CUntrustedServerException& e) {
        // The changed key is tested before m_ask is called, so no answer from the user can let it
        // through.
        if (e.question().changed || !m_ask || !m_ask(e.question())) {
            throw;
        }
        // No key is passed, so the check has to work from the refusal it still holds; keep this
        // call ahead of clearRefused.
        check->rememberRefusedKey();
        check->accept(e.fingerprint());
        check->clearRefused();
    }
    return SftpConnection::open(name, user, password, m_timeouts, check, control, login,
                                m_passphrases);
}

UploadResult CFtpConnection::RenameFile(const std::string&, const std::string&, TransferControl*) {
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot rename files on the server.");
}

// `entries` is left as it was, so a caller has to look at the result before reading it.
UploadResult CFtpConnection::ListDirectory(const std::string&, std::vector<RemoteEntry>&,
                                           TransferControl*) {
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot list folders on the server.");
}

std::vector<UploadResult> CFtpConnection::ListDirectories(
    const std::vector<std::string>& folders, std::vector<std::vector<RemoteEntry>>& entries,
    TransferControl* control) {
    entries.assign(folders.size(), {});
    std::vector<UploadResult> results;
    results.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        results.push_back(control != nullptr && control->stopRequested()
                              ? UploadResult::stopped()
                              : ListDirectory(folders[i], entries[i], control));
    }
    return results;
}

std::vector<UploadResult> CFtpConnection::PutFiles(const std::vector<PutRequest>& puts,
                                                   TransferControl* control) {
    std::vector<UploadResult> results;
    results.reserve(puts.size());
    for (const PutRequest& put : puts) {
        if (control != nullptr && control->stopRequested()) {
            results.push_back(UploadResult::stopped());
            continue;
        }
        if (put.control != nullptr) {
            put.control->touching();
        }
        results.push_back(
            PutFile(put.localFile, put.remoteFile, put.control != nullptr ? put.control : control));
        if (put.ended) {
            put.ended(results.back());
        }
    }
    return results;
}

UploadResult CFtpConnection::RemoveDirectory(const std::string&, TransferControl*) {
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot remove folders on the server.");
}

// Goes with canResume, which is false by default; a connection that overrides one has to override
// the other.
UploadResult CFtpConnection::ResumeFile(const std::string&, const std::string&, std::uint64_t,
                                        TransferControl*) {
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot resume uploads.");
}

// `size` is not written, so it means nothing unless the result is a success.
UploadResult CFtpConnection::FileSize(const std::string&, std::uint64_t&, TransferControl*) {
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot ask for the size of a file.");
}

UploadResult CFtpConnection::ReadFile(const std::string&, std::uint64_t, std::size_t,
                                      std::string& bytes, TransferControl*) {
    bytes.clear();
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot read a remote file.");
}

UploadResult CFtpConnection::DeleteFile(const std::string&, TransferControl*) {
    return UploadResult::failure(InternetError::InternalError,
                                 "This connection cannot remove files on the server.");
}

bool CInternetSession::mayAsk(const std::string& server) const {
    const std::optional<FtpServerName> name = parseFtpServerName(server);
    // Text that cannot be read as a server name counts as one that may ask; false is returned only
    // for a name known to use plain FTP.
    return !name || name->security != FtpSecurity::Plain;
}
