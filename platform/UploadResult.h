// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What kind of failure an upload, a folder or a rename met: what the engine decides from
// (whether another connection may try again, whether a folder is to be made again), while
// the code and the words are for the user.
enum class FailureKind {
    None,            // no failure
    Refused,         // the server answered and said no (a 5xx reply, an SFTP status)
    Transient,       // the server answered that it cannot now (a 4xx reply, such as 421)
    ConnectionLost,  // the connection ended or could not be made
    TimedOut,        // the server stopped answering or the data stopped moving
    Stopped,         // a stop was asked for
    LocalFile,       // the local file could not be read, or the entry cannot be sent
    Internal,        // the client itself failed
};

// What became of one upload. A failure carries its kind, our error code and description,
// and the server's reply line when the server refused it, so the user can be told why.
struct UploadResult {
    enum class Status {
        Stored,   // the server confirmed the whole file
        Failed,   // not stored; see kind, code, description and serverReply
        Stopped,  // ended early because a stop was asked for
    };
    Status status = Status::Stored;
    std::uint32_t code = 0;   // an InternetError code; 0 when stored
    std::string description;  // in our words
    std::string serverReply;  // the reply line that refused it, or empty
    // Something the user should hear about the connection besides the upload's own outcome
    // (for example that it had to be opened again), as one sentence; or empty.
    std::string note;
    FailureKind kind = FailureKind::None;
    // An upload under a temporary name: whether that file may still be on the server.
    bool temporaryLeft = false;
    // A folder asked for: it was there already, not made by us.
    bool existed = false;
    // A refusal that came before the server's go-ahead for the data: whatever was sent
    // ahead of it, the server's file was never opened.
    bool untouched = false;
    // A resumed upload: the bytes an earlier run had left on the server, not sent again.
    std::uint64_t resumedFrom = 0;
    // Stopped before it began: handed to a connection with others, none of it was sent, and
    // it is as untried as a file never handed out.
    bool notBegun = false;

    bool stored() const { return status == Status::Stored; }
    // Every field alike: a pool keeps one copy of results that are alike.
    bool operator==(const UploadResult&) const = default;
    // Whether the same job may go again on a fresh connection: the server never said no
    // to it for good, and the connection it was on is gone or of no more use.
    bool mayRetryElsewhere() const;

    static UploadResult success() { return {}; }
    // A failure whose kind follows from its code (failureKindOf); an empty description
    // takes the code's sentence.
    static UploadResult failure(std::uint32_t code, std::string description,
                                std::string serverReply = {});
    static UploadResult failure(FailureKind kind, std::uint32_t code, std::string description,
                                std::string serverReply = {});
    static UploadResult stopped();

    // One line for the user: the description, and the server's reply where it adds to it.
    std::string reason() const;
};

// The kind of failure an InternetError code stands for (with the server's reply, where it
// gave one: "4xx" is for now, "5xx" for good), and the sentence that says it where the
// failure brings no words of its own: one table for every protocol.
FailureKind failureKindOf(std::uint32_t code, std::string_view serverReply = {});
// Whether a failure of that kind may go again on a fresh connection.
bool mayRetry(FailureKind kind);
const char* sentenceOf(std::uint32_t code);
