// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TlsSessionReuse.h"

#include <openssl/ssl.h>

#include <mutex>

namespace {

// The slot of an OpenSSL context that points back to its TlsSessionReuse.
int contextSlot() {
    static std::once_flag once;
    static int slot = -1;
    std::call_once(once,
                   [] { slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return slot;
}

}  // namespace

void TlsSessionReuse::prepare(SSL_CTX* context, bool controlConnection) {
    if (contextSlot() < 0 || SSL_CTX_set_ex_data(context, contextSlot(), this) != 1) {
        return;  // then data connections make full handshakes, as without this object
    }
    if (controlConnection) {
        m_session.clear();
        // The new-session callback needs the client side of the session cache; nothing is
        // stored in OpenSSL's own cache.
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
        SSL_CTX_sess_set_new_cb(context, &TlsSessionReuse::keepSession);
    } else {
        SSL_CTX_sess_set_new_cb(context, nullptr);
        SSL_CTX_set_info_callback(context, &TlsSessionReuse::offerSession);
    }
}

TlsSessionReuse* TlsSessionReuse::of(const SSL* ssl) {
    return static_cast<TlsSessionReuse*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextSlot()));
}

// Called for every session the server gives the control connection: under TLS 1.3 these
// are the tickets that arrive after the handshake, the last one of which is kept.
int TlsSessionReuse::keepSession(SSL* ssl, SSL_SESSION* session) {
    TlsSessionReuse* self = of(ssl);
    const int length = i2d_SSL_SESSION(session, nullptr);
    if (self != nullptr && length > 0) {
        self->m_session.resize(static_cast<std::size_t>(length));
        unsigned char* out = self->m_session.data();
        if (i2d_SSL_SESSION(session, &out) != length) {
            self->m_session.clear();
        }
    }
    return 0;  // OpenSSL keeps no reference
}

// At the start of a data connection's handshake, before its first message is made, the
// connection is given a fresh copy of the kept session to resume.
void TlsSessionReuse::offerSession(const SSL* ssl, int where, int) {
    TlsSessionReuse* self = of(ssl);
    if (self == nullptr) {
        return;
    }
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
        ++self->m_dataHandshakesDone;
    }
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || !SSL_in_before(ssl)) {
        return;
    }
    ++self->m_dataHandshakes;
    if (self->m_session.empty()) {
        return;
    }
    const unsigned char* in = self->m_session.data();
    SSL_SESSION* session = d2i_SSL_SESSION(nullptr, &in, static_cast<long>(self->m_session.size()));
    if (session != nullptr) {
        // The callback is handed a const SSL, but the handshake is the connection's own and
        // has not written its first message yet, so the session can still be chosen.
        SSL_set_session(const_cast<SSL*>(ssl), session);
        SSL_SESSION_free(session);
    }
}
