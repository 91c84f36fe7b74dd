// TLS 1.3 with an external PSK, the baseline of the link's handshake and frames:
// AES-128-GCM, no tickets, the PSK found by the identity "bench". psk_ke keys the
// connection with the PSK alone; psk_dhe_ke adds an X25519 exchange, as a link's
// handshake gives forward secrecy no more than TLS without it.
#ifndef BENCH_COMMON_TLS_PSK_H
#define BENCH_COMMON_TLS_PSK_H

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>

#include "loopback.h"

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

// A TLS server on a loopback port, on a thread of its own (as a node's accept): it takes
// one connection after another and, once its handshake is done, hands it to serve; the
// connection ends when serve returns.
class TlsListener {
public:
    using Serve = std::function<void(SSL*)>;

    TlsListener(int port, PskMode mode, Serve serve)
        : port_(port), ctx_(tls_psk_context(true, mode)), serve_(std::move(serve)) {
        listener_ = nodelay_socket();
        const sockaddr_in sa = loopback(port_);
        ok_ = bind(listener_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
              listen(listener_, 64) == 0;
        if (ok_) thread_ = std::thread([this] { accept_all(); });
    }
    ~TlsListener() {
        done_ = true;
        if (thread_.joinable()) {
            const int wake = nodelay_socket();
            const sockaddr_in sa = loopback(port_);
            connect(wake, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
            close(wake);
            thread_.join();
        }
        close(listener_);
        SSL_CTX_free(ctx_);
    }
    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    bool ok() const { return ok_; }

private:
    void accept_all() {
        while (!done_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0 || done_) {
                if (fd >= 0) close(fd);
                continue;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) serve_(ssl);
            SSL_free(ssl);
            close(fd);
        }
    }

    const int port_;
    SSL_CTX* const ctx_;
    const Serve serve_;
    int listener_ = -1;
    bool ok_ = false;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A client connection to a TlsListener, its handshake done when ok().
class TlsClient {
public:
    TlsClient(SSL_CTX* ctx, int port) : fd_(nodelay_socket()), ssl_(SSL_new(ctx)) {
        const sockaddr_in sa = loopback(port);
        SSL_set_fd(ssl_, fd_);
        ok_ = connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
              SSL_connect(ssl_) == 1 && SSL_session_reused(ssl_) == 1;
    }
    ~TlsClient() {
        SSL_free(ssl_);
        close(fd_);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Handshake done, with the PSK (no certificate fallback).
    bool ok() const { return ok_; }
    SSL* ssl() const { return ssl_; }
    // Sends close_notify and the end of its writes, so that the server's reads end.
    void finish() {
        SSL_shutdown(ssl_);
        shutdown(fd_, SHUT_WR);
    }

private:
    const int fd_;
    SSL* const ssl_;
    bool ok_ = false;
};

}  // namespace bench

#endif
