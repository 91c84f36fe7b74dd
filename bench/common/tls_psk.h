// TLS 1.3 with an external PSK, the baseline of the link's handshake and frames:
// AES-128-GCM, no tickets, the PSK found by the identity "bench". psk_ke keys the
// connection with the PSK alone; psk_dhe_ke adds an X25519 exchange, as a link's
// handshake gives forward secrecy no more than TLS without it.
#ifndef BENCH_COMMON_TLS_PSK_H
#define BENCH_COMMON_TLS_PSK_H

#include <openssl/ssl.h>

#include <cstddef>
#include <cstring>

namespace bench {

enum class PskMode { psk_ke, psk_dhe_ke };

namespace tls_psk_detail {

const unsigned char PSK[32] = {7, 7, 7};
const char IDENTITY[] = "bench";

inline SSL_SESSION* session(SSL* ssl) {
    const unsigned char aes128gcm_sha256[] = {0x13, 0x01};
    SSL_SESSION* session = SSL_SESSION_new();
    SSL_SESSION_set1_master_key(session, PSK, sizeof PSK);
    SSL_SESSION_set_cipher(session, SSL_CIPHER_find(ssl, aes128gcm_sha256));
    SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION);
    return session;
}

inline int use(SSL* ssl, const EVP_MD*, const unsigned char** id, size_t* idlen,
               SSL_SESSION** sess) {
    *sess = session(ssl);
    *id = reinterpret_cast<const unsigned char*>(IDENTITY);
    *idlen = sizeof IDENTITY - 1;
    return 1;
}

inline int find(SSL* ssl, const unsigned char* id, size_t idlen, SSL_SESSION** sess) {
    const bool known = idlen == sizeof IDENTITY - 1 && std::memcmp(id, IDENTITY, idlen) == 0;
    *sess = known ? session(ssl) : nullptr;
    return 1;
}

}  // namespace tls_psk_detail

// psk_ke: both sides allow key exchange without (EC)DHE, and the server shares no group
// with the client, so the PSK alone keys the connection and nobody computes a DH share
// but the client's one offer. psk_dhe_ke: both offer X25519 only.
inline SSL_CTX* tls_psk_context(bool server, PskMode mode) {
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    if (mode == PskMode::psk_ke) SSL_CTX_set_options(ctx, SSL_OP_ALLOW_NO_DHE_KEX);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set1_groups_list(ctx, mode == PskMode::psk_ke && server ? "P-521" : "X25519");
    if (server)
        SSL_CTX_set_psk_find_session_callback(ctx, tls_psk_detail::find);
    else
        SSL_CTX_set_psk_use_session_callback(ctx, tls_psk_detail::use);
    return ctx;
}

}  // namespace bench

#endif
