// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/TerminalServices.h"

#include "platform/PrintableText.h"

int TerminalServices::messageBox(const std::string& text, unsigned type) {
    // Messages name local files and quote servers: neither reaches the terminal raw.
    m_err << "quarvel31: " << printableLines(text) << '\n';
    m_err.flush();
    switch (type & MessageBoxType::ButtonsMask) {
        case MessageBoxType::Ok:
            return MessageBoxResult::Ok;
        case MessageBoxType::YesNo:
            return MessageBoxResult::No;
        case MessageBoxType::AbortRetryIgnore:
            return 3;  // Abort
        default:
            return MessageBoxResult::Cancel;
    }
}
