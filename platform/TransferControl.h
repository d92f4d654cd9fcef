// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// The caller's hold on a transfer while it runs: it learns how far the transfer is and can
// ask it to end. They are called on the transferring thread, often (many times a second
// during a large upload), so they must do little: store or load a value, or, for
// contentRead, hash the piece.
class TransferControl {
public:
    virtual ~TransferControl() = default;
    // True once the transfer, and whatever the connection does next, should end.
    virtual bool stopRequested() const = 0;
    // Bytes of the current file that have left for the server so far.
    virtual void sent(std::uint64_t /*bytes*/) {}
    // Each piece of the local file as it is read to be sent, in the order of the file,
    // `offset` being where the piece starts. A transfer that starts the file again (a second
    // try, a new temporary name) begins again at offset 0, and one that resumes an upload
    // at the offset it resumes from; a piece's bytes are valid during the call only. The record
    // hashes exactly what went to the server from these.
    virtual void contentRead(std::uint64_t /*offset*/, const void* /*data*/, std::size_t /*size*/) {
    }
    // During a login over plain FTP, when the server has asked for the password and before
    // it is sent: whether to send it. It may wait; false ends the login there, so that the
    // server never sees the password.
    virtual bool passwordMayGo() { return true; }
    // During a login: the server took the password.
    virtual void loggedIn() {}
};
