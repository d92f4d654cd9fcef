// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the reader of a fingerprint as --trust takes it. What must always
// hold: a fingerprint read once stays as it is when read again; what is read as a
// certificate's fingerprint has its form (32 pairs of upper-case hex digits between
// colons), whether it was typed in upper or lower case, with or without colons; any other
// text comes back unchanged.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/CertificateCheck.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool certificateForm(std::string_view text) {
    if (text.size() != 95) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2 ? c != ':' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string withCase(std::string_view text, int (*change)(int)) {
    std::string changed(text);
    for (char& c : changed) {
        c = static_cast<char>(change(static_cast<unsigned char>(c)));
    }
    return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string read = normalizedCertificateFingerprint(text);
    check(normalizedCertificateFingerprint(read) == read, "a fingerprint read stays as it is");
    check(read == text || certificateForm(read), "the certificate form, or the text unchanged");
    if (!certificateForm(read)) {
        return 0;
    }
    check(normalizedCertificateFingerprint(withCase(text, ::tolower)) == read &&
              normalizedCertificateFingerprint(withCase(text, ::toupper)) == read,
          "upper or lower case, the same fingerprint");
    std::string digits;
    for (const char c : read) {
        if (c != ':') {
            digits += c;
        }
    }
    check(normalizedCertificateFingerprint(digits) == read, "without colons, the same");
    return 0;
}
