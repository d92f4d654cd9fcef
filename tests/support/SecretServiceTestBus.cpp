// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/SecretServiceTestBus.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

// Starts a private message bus and then a keyring daemon on it, both as child processes whose
// files live in one temporary folder. The constructor works in a fixed order: the bus prints its
// address, the keyring is launched with that address in its environment, and a polling loop asks
// the bus until the keyring's name has an owner. The destructor stops the two in reverse order.
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kKeyringDaemon[] = "/usr/bin/gnome-keyring-daemon";

// Whether `name` has an owner on the bus at `address`.
bool nameOwned(const std::string& address, const char* name) {
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION makes GLib send the Hello call, which a bus demands before it serves
    // any other request.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // A failed connection counts as "not owned", so the constructor's loop simply asks again until
    // its deadline.
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    // NameHasOwner only looks: it does not make the bus start a service for the name.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    // g_variant_get writes a gboolean, which is as wide as an int; a C++ bool here would be too
    // small for it.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    g_object_unref(bus);
    return owned != FALSE;
}

}  // namespace

bool SecretServiceTestBus::available() {
    return ::access(kDbusDaemon, X_OK) == 0 && ::access(kKeyringDaemon, X_OK) == 0;
}

SecretServiceTestBus::SecretServiceTestBus() {
    const std::string socket = m_dir.file("bus");
    // --nofork keeps the daemon in the process started here, so m_bus stands for the daemon
    // itself.
    m_bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{kDbusDaemon, "--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + socket},
        SIGTERM);
    const auto printed =
        m_bus->waitFor(std::regex("(unix:path=[^\n]+)\n"), std::chrono::seconds(20));
    if (!printed) {
        throw std::runtime_error("dbus-daemon did not start: " + m_bus->log());
    }
    m_address = (*printed)[1];

    // The keyring's folders, and the password that creates and unlocks its login keyring.
    std::filesystem::create_directories(m_dir.path() / "runtime");
    ::chmod(m_dir.file("runtime").c_str(), 0700);
    writeBytes(m_dir.path() / "unlock", "test-keyring-password");
    // The shell is needed for the redirection that feeds the password in; `exec` then replaces it,
    // so m_keyring is the daemon and not a shell around it.
    m_keyring = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + m_address, "HOME=" + m_dir.file("home"),
            "XDG_DATA_HOME=" + m_dir.file("data"), "XDG_RUNTIME_DIR=" + m_dir.file("runtime"),
            "/bin/sh", "-c",
            std::string("exec ") + kKeyringDaemon +
                " --foreground --components=secrets --unlock < " + m_dir.file("unlock")},
        SIGTERM);
    // No client may ask for the service before this one owns its name: the bus would start
    // another keyring for it, without an unlocked login keyring.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!nameOwned(m_address, "org.freedesktop.secrets")) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("gnome-keyring-daemon did not start: " + m_keyring->log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SecretServiceTestBus::~SecretServiceTestBus() {
    // The keyring goes first, while the bus it is connected to still runs.
    m_keyring.reset();
    m_bus.reset();
}
