// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// What became of one upload. A failure carries our error code and description, and the
// server's reply line when the server refused it, so the user can be told why.
struct UploadResult {
    enum class Status {
        Stored,   // the server confirmed the whole file
        Failed,   // not stored; see code, description and serverReply
        Stopped,  // ended early because a stop was asked for
    };
    Status status = Status::Stored;
    std::uint32_t code = 0;   // an InternetError code; 0 when stored
    std::string description;  // in our words
    std::string serverReply;  // the reply line that refused it, or empty
    // Something the user should hear about the connection besides the upload's own outcome
    // (for example that it had to be opened again), as one sentence; or empty.
    std::string note;

    bool stored() const { return status == Status::Stored; }

    static UploadResult success() { return {}; }
    static UploadResult failure(std::uint32_t code, std::string description,
                                std::string serverReply = {}) {
        return {Status::Failed, code, std::move(description), std::move(serverReply), {}};
    }
    static UploadResult stopped();

    // One line for the user: the description, and the server's reply where it adds to it.
    std::string reason() const;
};
