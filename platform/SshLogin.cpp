// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SshLogin.h"

std::optional<std::string> PassphraseCache::get(
    const std::string& keyFile,
    const std::function<std::optional<std::string>(const std::string&)>& ask) {
    // Held while asking: a second login that needs the same key waits for the answer.
    std::lock_guard lock(m_mutex);
    const auto found = m_given.find(keyFile);
    if (found != m_given.end()) {
        return found->second;
    }
    std::optional<std::string> answer = ask ? ask(keyFile) : std::nullopt;
    m_given.emplace(keyFile, answer);
    return answer;
}
