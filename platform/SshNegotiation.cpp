// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SshNegotiation.h"

#include <array>
#include <utility>

#include "platform/PrintableText.h"

std::optional<std::string> negotiationFailure(std::string_view error) {
    constexpr std::string_view kNoMatch = "no match for method ";
    const auto at = error.find(kNoMatch);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = error.substr(at + kNoMatch.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view method = rest.substr(0, colon);
    // libssh's names of the negotiated methods, and what OpenSSH calls each.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMethods{{
        {"kex algos", "key exchange method"},
        {"server host key algo", "host key type"},
        {"encryption", "cipher"},
        {"mac algo", "MAC"},
        {"compression algo", "compression method"},
    }};
    std::string_view what;
    for (const auto& [name, words] : kMethods) {
        if (method.starts_with(name)) {
            what = words;
            break;
        }
    }
    if (what.empty()) {
        return std::nullopt;
    }
    std::string text =
        "Unable to negotiate with the server: no matching " + std::string(what) + " found.";
    constexpr std::string_view kServer = "server [";
    rest.remove_prefix(colon);
    const auto offer = rest.find(kServer);
    const auto end = offer == std::string_view::npos ? offer : rest.find(']', offer);
    if (end != std::string_view::npos) {
        const auto start = offer + kServer.size();
        text += " Their offer: " + printableText(std::string(rest.substr(start, end - start)));
    }
    return text;
}
