// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Secret.h"

#include <sodium.h>

void wipeSecret(std::string& text) {
    // Bytes between the size and the capacity may still hold an older, longer secret.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

void replaceSecret(std::string& target, std::string_view value) {
    wipeSecret(target);
    target.assign(value);
}
