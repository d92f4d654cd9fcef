// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TemporaryUpload.h"

#include <sodium.h>

#include <cstdio>

// Uploads a file under a random name beside its target, then renames it into place or deletes it.
// The upload's result is handed on to the finishing step, which either keeps it or replaces it
// with the failed rename's result, and records whether the temporary file may remain. The
// connection must still be usable for the rename and the delete, so both are skipped where the
// result rules them out.
std::string temporaryNameFor(const std::string& remote) {
    const auto slash = remote.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : remote.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    unsigned char random[4];
    randombytes_buf(random, sizeof random);
    char tag[9];
    std::snprintf(tag, sizeof tag, "%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
    // A name that the additions would take past what a folder entry may hold (255 bytes on
    // the usual file systems) gets a short one of the same pattern instead.
    constexpr std::size_t kLongestName = 255;
    const std::string added = std::string(".quarvel-") + tag + ".tmp";
    // The additions take 22 bytes: the leading dot and 21 for ".quarvel-1a2b3c4d.tmp". A name of
    // 233 bytes still fits at 255; one of 234 becomes ".~.quarvel-1a2b3c4d.tmp".
    if (1 + name.size() + added.size() > kLongestName) {
        return folder + ".~" + added;
    }
    return folder + "." + name + added;
}

// Each call draws a new name, which the caller does not learn; one that needs it later passes its
// own to the overload below.
UploadResult putFileViaTemporaryName(CFtpConnection& connection, const std::string& localFile,
                                     const std::string& remote, TransferControl* control) {
    return putFileViaTemporaryName(connection, localFile, remote, temporaryNameFor(remote),
                                   control);
}

UploadResult putFileViaTemporaryName(CFtpConnection& connection, const std::string& localFile,
                                     const std::string& remote, const std::string& temporary,
                                     TransferControl* control) {
    return finishTemporaryUpload(connection, temporary, remote,
                                 connection.PutFile(localFile, temporary, control), control);
}

UploadResult finishTemporaryUpload(CFtpConnection& connection, const std::string& temporary,
                                   const std::string& remote, UploadResult result,
                                   TransferControl* control) {
    if (result.stored()) {
        UploadResult renamed = connection.RenameFile(temporary, remote, control);
        if (renamed.stored()) {
            return result;
        }
        if (renamed.status == UploadResult::Status::Failed) {
            // When the description merely repeats the server's reply it is dropped, as serverReply
            // still carries that text.
            const std::string why =
                "The file was sent but could not be put in place of the old one.";
            renamed.description =
                renamed.description == renamed.serverReply ? why : why + " " + renamed.description;
        }
        // From here on the caller sees why the rename failed, not that the upload worked.
        result = std::move(renamed);
    }
    // Nothing more can be asked of a connection that a stop or a failure has ended.
    if (result.status != UploadResult::Status::Stopped && !result.mayRetryElsewhere()) {
        const UploadResult removed = connection.DeleteFile(temporary, control);
        result.temporaryLeft = !removed.stored();
    } else {
        result.temporaryLeft = true;
    }
    return result;
}
