// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/ResumeCheck.h"

#include <optional>
#include <vector>

namespace {

bool unsettled(const UploadResult& result) {
    return result.status == UploadResult::Status::Stopped || result.mayRetryElsewhere();
}

}  // namespace

UploadResult checkPartialEnd(CFtpConnection& connection, const std::string& remote,
                             std::uint64_t from, const std::string& expected,
                             TransferControl* control) {
    std::string held;
    // One byte more than expected shows a copy longer than the server said.
    UploadResult read = connection.ReadFile(remote, from, expected.size() + 1, held, control);
    if (unsettled(read)) {
        return read;
    }
    if (!read.stored()) {
        return UploadResult::failure(
            FailureKind::Refused, InternetError::ExtendedError,
            "The end of the copy an earlier run left on the server could not be read back, and "
            "the whole file was sent.",
            read.serverReply);
    }
    if (held != expected) {
        return UploadResult::failure(FailureKind::Refused, InternetError::ExtendedError,
                                     "The copy an earlier run left on the server is not what "
                                     "was sent, and the whole file was sent.");
    }
    return read;
}

UploadResult checkStoredSize(CFtpConnection& connection, const std::string& remote,
                             std::uint64_t size, TransferControl* control) {
    const auto slash = remote.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : remote.substr(0, slash);
    const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    std::vector<RemoteEntry> entries;
    UploadResult listed = connection.ListDirectory(folder, entries, control);
    if (unsettled(listed)) {
        return listed;
    }
    std::optional<std::uint64_t> held;
    for (const RemoteEntry& entry : entries) {
        if (entry.name == name && !entry.isFolder) {
            held = entry.size;
        }
    }
    if (!held) {
        std::uint64_t asked = 0;
        UploadResult sized = connection.FileSize(remote, asked, control);
        if (unsettled(sized)) {
            return sized;
        }
        if (sized.stored()) {
            held = asked;
        }
    }
    if (held && *held == size) {
        return UploadResult::success();
    }
    return UploadResult::failure(
        FailureKind::Refused, InternetError::ExtendedError,
        "The copy on the server came to " +
            (held ? std::to_string(*held) + " bytes" : std::string("a size it did not give")) +
            " where the file has " + std::to_string(size) + ", and the whole file was sent.");
}
