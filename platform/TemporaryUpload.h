// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/CInternetSession.h"

// The name an upload to `remote` goes under first: hidden, unique, in the same folder, so
// the rename that follows stays inside one folder of the server, and never longer than a
// folder entry may be (a long name gets a short one of the same pattern).
std::string temporaryNameFor(const std::string& remote);

// Uploads under a temporary name and renames that over `remote` once the server has the
// whole file, so a visitor never gets half a page and a failed upload leaves the old file
// whole. A failed upload or rename removes the temporary file where the server allows; the
// result's temporaryLeft says when it may still be there.
UploadResult putFileViaTemporaryName(CFtpConnection& connection, const std::string& localFile,
                                     const std::string& remote, TransferControl* control);
// As above, under the temporary name given (one of temporaryNameFor's).
UploadResult putFileViaTemporaryName(CFtpConnection& connection, const std::string& localFile,
                                     const std::string& remote, const std::string& temporary,
                                     TransferControl* control);
// The rest of such an upload once `put` says how the upload to `temporary` ended: the
// rename over `remote`, or the temporary file removed.
UploadResult finishTemporaryUpload(CFtpConnection& connection, const std::string& temporary,
                                   const std::string& remote, UploadResult put,
                                   TransferControl* control);
