// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretServiceKeyRing.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <optional>

namespace {

// Keeps a key as base64 text in the desktop's keyring, one item for each key folder. store()
// encodes the key and load() decodes it; both rely on the same schema, attribute and base64
// variant, so changing one of these leaves keys stored earlier out of reach. Both block until the
// service answers and report only true or false, as the error's details are dropped.
constexpr char kFolderAttribute[] = "key-folder";

const SecretSchema& keySchema() {
    static const SecretSchema schema = [] {
        // Zeroing the whole struct also ends the attribute list, which libsecret reads up to the
        // first entry without a name.
        SecretSchema s{};
        s.name = "quarvel31.PasswordKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kFolderAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// libsecret, and with it GLib, GIO and libgcrypt, is loaded the first time a key is looked
// for in the keyring: most runs never need it, and loading it costs each of them more than
// the rest of their start. Where it is not installed the keyring cannot be reached.
struct LibSecret {
    using Lookup = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
    using Store = gboolean (*)(const SecretSchema*, const gchar*, const gchar*, const gchar*,
                               GCancellable*, GError**, ...);
    Lookup lookup = nullptr;
    Store store = nullptr;
    void (*freePassword)(gchar*) = nullptr;  // wipes it
    void (*freeError)(GError*) = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const LibSecret* libSecret() {
    static const std::optional<LibSecret> loaded = []() -> std::optional<LibSecret> {
        // Never unloaded: GLib keeps threads and types that outlive any use of them.
        void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        LibSecret l;
        if (library == nullptr || !bind(library, "secret_password_lookup_sync", l.lookup) ||
            !bind(library, "secret_password_store_sync", l.store) ||
            !bind(library, "secret_password_free", l.freePassword) ||
            !bind(library, "g_error_free", l.freeError)) {
            return std::nullopt;
        }
        return l;
    }();
    return loaded ? &*loaded : nullptr;
}

// libsecret reports a failure through a GError, which is only freed here: the caller
// falls back to the key file whatever went wrong.
void drop(const LibSecret& lib, GError* error) {
    if (error != nullptr) {
        lib.freeError(error);
    }
}

// The length includes the terminating NUL, which libsecret needs as it takes the password as a C
// string.
constexpr std::size_t kBase64Size =
    sodium_base64_ENCODED_LEN(std::tuple_size_v<KeyRing::Key>, sodium_base64_VARIANT_ORIGINAL);

}  // namespace

bool SecretServiceKeyRing::load(const std::string& keyFolder, Key& key) const {
    const LibSecret* lib = libSecret();
    if (lib == nullptr) {
        return false;
    }
    GError* error = nullptr;
    gchar* text =
        lib->lookup(&keySchema(), nullptr, &error, kFolderAttribute, keyFolder.c_str(), nullptr);
    drop(*lib, error);
    if (text == nullptr) {
        return false;
    }
    std::size_t size = 0;
    const char* end = nullptr;
    const std::size_t length = std::strlen(text);
    const bool decoded = sodium_base642bin(key.data(), key.size(), text, length, nullptr, &size,
                                           &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                         size == key.size() && end == text + length;
    lib->freePassword(text);
    if (!decoded) {
        sodium_memzero(key.data(), key.size());
    }
    return decoded;
}

bool SecretServiceKeyRing::store(const std::string& keyFolder, const Key& key) const {
    const LibSecret* lib = libSecret();
    if (lib == nullptr) {
        return false;
    }
    char text[kBase64Size];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    const gboolean stored =
        lib->store(&keySchema(), SECRET_COLLECTION_DEFAULT, "Quarvel password key", text, nullptr,
                   &error, kFolderAttribute, keyFolder.c_str(), nullptr);
    sodium_memzero(text, sizeof text);
    drop(*lib, error);
    return stored != FALSE;
}

const SecretServiceKeyRing& SecretServiceKeyRing::instance() {
    static const SecretServiceKeyRing keyRing;
    return keyRing;
}
