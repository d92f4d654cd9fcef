// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
    // Of an upload carried with others by PutFiles: the remote file is about to change, or
    // has just begun to: just before the STOR of a batch whose uploads go one after
    // another, or, where a batch's opens all go at once and the server takes each in its
    // own time (SFTP), once the server says it opened the file. The caller notes the upload
    // as begun only then: a path noted early would be taken as ours after a crash.
    virtual void touching() {}
    // During a login over plain FTP, when the server has asked for the password and before
    // it is sent: whether to send it. It may wait; false ends the login there, so that the
    // server never sees the password.
    virtual bool passwordMayGo() { return true; }
    // During a login: the server took the password.
    virtual void loggedIn() {}
    // After the last of the uploads handed over at once: whether more are likely to follow
    // on the same connection, so that it may ask for the next one's data connection ahead.
    virtual bool moreToCome() const { return false; }
    // During a rename over a file, on a server that renames over nothing: before the file
    // in the way (`size` bytes, where known) goes aside under `aside`, whether it may. Once
    // per replaced file: the caller may write the name down first, so that a connection lost
    // before the new file is in place leaves the old one found again. False leaves the
    // file in the way as it is, and the rename refused.
    virtual bool movingAside(const std::string& /*live*/, const std::string& /*aside*/,
                             std::optional<std::uint64_t> /*size*/) {
        return true;
    }
    // The file moved aside is gone from its aside name: put back, or removed once the new
    // file was in place.
    virtual void asideGone(const std::string& /*aside*/) {}
};
