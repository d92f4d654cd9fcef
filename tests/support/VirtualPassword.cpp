// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/VirtualPassword.h"

#include <random>
#include <stdexcept>

#include "tests/support/TestCertificates.h"

std::string randomVirtualPassword() {
    std::random_device device;
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    for (int i = 0; i < 20; ++i) {
        password += letters[device() % (sizeof letters - 1)];
    }
    return password;
}

std::string cryptHashOf(const std::string& password) {
    // The password holds letters and digits only: it goes into the command as it is.
    std::string hash;
    if (runShell("openssl passwd -6 '" + password + "'", &hash) != 0) {
        throw std::runtime_error("openssl passwd failed: " + hash);
    }
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
        hash.pop_back();
    }
    return hash;
}
