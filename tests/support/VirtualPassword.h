// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The password of a test server's virtual account (one kept in a password file of the
// server's own, not a system account) and the crypt(3) hash such a file holds.
std::string randomVirtualPassword();
// SHA-512 crypt ("$6$..."), as openssl passwd -6 makes it; raises std::runtime_error when
// it cannot be made.
std::string cryptHashOf(const std::string& password);
