// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UploadResult.h"

#include "platform/CInternetSession.h"

UploadResult UploadResult::stopped() {
    return {Status::Stopped, InternetError::OperationCancelled, "The upload was stopped.", {}, {}};
}

std::string UploadResult::reason() const {
    if (serverReply.empty() || serverReply == description) {
        return description.empty() ? serverReply : description;
    }
    return description + " The server said: " + serverReply;
}
