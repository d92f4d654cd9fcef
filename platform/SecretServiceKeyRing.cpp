// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretServiceKeyRing.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>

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

// libsecret reports a failure through a GError, which is only freed here: the caller
// falls back to the key file whatever went wrong.
void drop(GError* error) {
    if (error != nullptr) {
        g_error_free(error);
    }
}

// The length includes the terminating NUL, which libsecret needs as it takes the password as a C
// string.
constexpr std::size_t kBase64Size =
    sodium_base64_ENCODED_LEN(std::tuple_size_v<KeyRing::Key>, sodium_base64_VARIANT_ORIGINAL);

}  // namespace

bool SecretServiceKeyRing::load(const std::string& keyFolder, Key& key) const {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(&keySchema(), nullptr, &error, kFolderAttribute,
                                              keyFolder.c_str(), nullptr);
    drop(error);
    if (text == nullptr) {
        return false;
    }
    std::size_t size = 0;
    const char* end = nullptr;
    const std::size_t length = std::strlen(text);
    // Given an end pointer, libsodium does not fail on trailing characters but only reports where
    // it stopped, hence the check of `end`. The size check refuses a key that is too short.
    const bool decoded = sodium_base642bin(key.data(), key.size(), text, length, nullptr, &size,
                                           &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                         size == key.size() && end == text + length;
    secret_password_free(text);  // wipes it
    if (!decoded) {
        // A failed decoding may have written part of a key already.
        sodium_memzero(key.data(), key.size());
    }
    return decoded;
}

bool SecretServiceKeyRing::store(const std::string& keyFolder, const Key& key) const {
    char text[kBase64Size];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        &keySchema(), SECRET_COLLECTION_DEFAULT, "Quarvel password key", text, nullptr, &error,
        kFolderAttribute, keyFolder.c_str(), nullptr);
    sodium_memzero(text, sizeof text);
    drop(error);
    return stored != FALSE;
}

const SecretServiceKeyRing& SecretServiceKeyRing::instance() {
    static const SecretServiceKeyRing keyRing;
    return keyRing;
}
