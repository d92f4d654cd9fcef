// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

// A Secret Service of its own for a test: a private D-Bus session bus with GNOME Keyring's
// secrets component on it, whose login keyring is created unlocked in a fresh folder. It
// never touches the desktop's own keyring.
class SecretServiceTestBus {
public:
    // Raises std::runtime_error when the bus or the keyring does not come up.
    SecretServiceTestBus();
    ~SecretServiceTestBus();
    SecretServiceTestBus(const SecretServiceTestBus&) = delete;
    SecretServiceTestBus& operator=(const SecretServiceTestBus&) = delete;

    // Whether dbus-daemon and gnome-keyring-daemon are installed.
    static bool available();

    // The bus address, as DBUS_SESSION_BUS_ADDRESS takes it.
    const std::string& address() const { return m_address; }

private:
    TempDir m_dir;
    std::string m_address;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_keyring;
};
