// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UploadResult.h"

#include <array>

#include "platform/CInternetSession.h"
#include "platform/TrustQuestion.h"

namespace {

struct CodeEntry {
    std::uint32_t code;
    FailureKind kind;
    const char* sentence;
    char reply = 0;  // the first digit of the server's reply this entry is for; 0: any
};

// The first entry of a code whose reply digit matches decides.
constexpr std::array kCodes{
    CodeEntry{InternetError::LocalFileUnreadable, FailureKind::LocalFile,
              "The local file could not be opened as a regular file."},
    CodeEntry{InternetError::Timeout, FailureKind::TimedOut, "The operation timed out."},
    CodeEntry{InternetError::ExtendedError, FailureKind::Transient,
              "The server could not take it now.", '4'},
    CodeEntry{InternetError::ExtendedError, FailureKind::Refused, "The server refused it."},
    CodeEntry{InternetError::InternalError, FailureKind::Internal,
              "The FTP client could not complete the operation."},
    CodeEntry{InternetError::InvalidRemotePath, FailureKind::LocalFile,
              "The remote path names no file or holds a control character."},
    CodeEntry{InternetError::InvalidServerName, FailureKind::LocalFile,
              "The server field names no server."},
    CodeEntry{InternetError::NameNotResolved, FailureKind::ConnectionLost,
              "The server name could not be resolved."},
    CodeEntry{InternetError::IncorrectUserName, FailureKind::LocalFile,
              "The user name cannot be sent to the server."},
    CodeEntry{InternetError::IncorrectPassword, FailureKind::LocalFile,
              "The password cannot be sent to the server."},
    CodeEntry{InternetError::OperationCancelled, FailureKind::Stopped, "The upload was stopped."},
    CodeEntry{InternetError::CannotConnect, FailureKind::ConnectionLost,
              "The server could not be reached."},
    CodeEntry{InternetError::ConnectionAborted, FailureKind::ConnectionLost,
              "The connection with the server was ended."},
    CodeEntry{InternetError::UntrustedServer, FailureKind::Refused, "The server is not trusted."},
    CodeEntry{InternetError::SecureChannelError, FailureKind::ConnectionLost,
              "A secure connection with the server could not be made."},
};

const CodeEntry* entryOf(std::uint32_t code, std::string_view serverReply = {}) {
    const char reply = serverReply.empty() ? 0 : serverReply.front();
    for (const CodeEntry& entry : kCodes) {
        if (entry.code == code && (entry.reply == 0 || entry.reply == reply)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

FailureKind failureKindOf(std::uint32_t code, std::string_view serverReply) {
    const CodeEntry* entry = entryOf(code, serverReply);
    return entry != nullptr ? entry->kind : FailureKind::Internal;
}

bool mayRetry(FailureKind kind) {
    return kind == FailureKind::ConnectionLost || kind == FailureKind::TimedOut ||
           kind == FailureKind::Transient;
}

bool UploadResult::mayRetryElsewhere() const {
    return status == Status::Failed && mayRetry(kind);
}

const char* sentenceOf(std::uint32_t code) {
    const CodeEntry* entry = entryOf(code);
    return entry != nullptr ? entry->sentence : "The operation failed.";
}

UploadResult UploadResult::failure(std::uint32_t code, std::string description,
                                   std::string serverReply) {
    const FailureKind kind = failureKindOf(code, serverReply);
    return failure(kind, code, std::move(description), std::move(serverReply));
}

UploadResult UploadResult::failure(FailureKind kind, std::uint32_t code, std::string description,
                                   std::string serverReply) {
    if (description.empty() && serverReply.empty()) {
        description = sentenceOf(code);
    }
    UploadResult result;
    // A new result starts out as Stored, so a failure has to set its status itself.
    result.status = Status::Failed;
    result.code = code;
    result.description = std::move(description);
    result.serverReply = std::move(serverReply);
    result.kind = kind;
    return result;
}

// The status is Stopped rather than Failed, so mayRetryElsewhere() is false for it.
UploadResult UploadResult::stopped() {
    UploadResult result;
    result.status = Status::Stopped;
    result.code = InternetError::OperationCancelled;
    result.description = sentenceOf(InternetError::OperationCancelled);
    result.kind = FailureKind::Stopped;
    return result;
}

// The reply is added only when it is not empty and differs from the description: "Refused." with
// "550 No" gives "Refused. The server said: 550 No".
std::string UploadResult::reason() const {
    if (serverReply.empty() || serverReply == description) {
        return description.empty() ? serverReply : description;
    }
    return description + " The server said: " + serverReply;
}
