#include "link/cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "link/crypto_error.h"

namespace quorl {

namespace {

constexpr std::size_t PIECE = std::size_t{1} << 30;

[[noreturn]] void fail(const char* what) {
    throw CryptoError(what);
}

// Fetched once and kept for the process: an implicit fetch per context would look the
// cipher up in the provider store on every link, and the last context to go would free a
// cipher object that other threads have just locked.
const EVP_CIPHER* aes_gcm(GcmKind kind) {
    static const EVP_CIPHER* const aes_128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    static const EVP_CIPHER* const aes_256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return kind == GcmKind::noise ? aes_256 : aes_128;
}

}  // namespace

struct GcmEngine {
    EVP_CIPHER_CTX* const ctx = EVP_CIPHER_CTX_new();
    const bool encrypt;
    const GcmKind kind;

    GcmEngine(bool encrypt_messages, GcmKind gcm_kind)
        : encrypt(encrypt_messages), kind(gcm_kind) {}
    ~GcmEngine() { EVP_CIPHER_CTX_free(ctx); }  // wipes the key schedule
    GcmEngine(const GcmEngine&) = delete;
    GcmEngine& operator=(const GcmEngine&) = delete;

    // Starts a message under iv (gcm_iv_length bytes).
    void start(const uint8_t* iv) {
        if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) != 1)
            fail("GCM: bad IV");
    }

    void authenticate(const uint8_t* ad, std::size_t ad_length) {
        int written = 0;
        if (ad_length != 0 &&
            (ad_length > PIECE ||
             EVP_CipherUpdate(ctx, nullptr, &written, ad, static_cast<int>(ad_length)) != 1))
            fail("GCM: bad associated data");
    }

    // Runs n bytes from in to out (in == out allowed) in pieces that the interface's int
    // lengths can take.
    void run(const uint8_t* in, std::size_t n, uint8_t* out) {
        while (n > 0) {
            const std::size_t piece = std::min(n, PIECE);
            int written = 0;
            if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(piece)) != 1 ||
                static_cast<std::size_t>(written) != piece)
                fail("GCM: cipher update failed");
            in += piece;
            out += piece;
            n -= piece;
        }
    }
};

GcmContext::GcmContext(bool encrypt, GcmKind kind)
    : engine_(std::make_unique<GcmEngine>(encrypt, kind)) {
    EVP_CIPHER_CTX* ctx = engine_->ctx;
    // A 16-byte IV is hashed into the counter block, as GCM prescribes for any IV that is
    // not 12 bytes.
    if (ctx == nullptr || aes_gcm(kind) == nullptr ||
        EVP_CipherInit_ex(ctx, aes_gcm(kind), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(gcm_iv_length(kind)),
                            nullptr) != 1)
        fail("GCM: cannot set up AES-GCM");
}

GcmContext::~GcmContext() = default;

void GcmContext::set_key(const SecretBytes& key) {
    if (key.size() != gcm_key_length(engine_->kind) ||
        EVP_CipherInit_ex(engine_->ctx, nullptr, nullptr, key.begin(), nullptr,
                          engine_->encrypt ? 1 : 0) != 1)
        fail("GCM: bad key");
}

void GcmSealer::seal(const uint8_t* iv, const uint8_t* ad, std::size_t ad_length,
                     const uint8_t* plain, std::size_t n, uint8_t* out, const uint8_t* tail,
                     std::size_t tail_length) {
    engine_->start(iv);
    engine_->authenticate(ad, ad_length);
    engine_->run(plain, n, out);
    engine_->run(tail, tail_length, out + n);
    n += tail_length;
    int written = 0;
    if (EVP_EncryptFinal_ex(engine_->ctx, out + n, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(engine_->ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG_LENGTH),
                            out + n) != 1)
        fail("GCM: cannot finish the message");
}

void GcmOpener::open(const uint8_t* iv, const uint8_t* ad, std::size_t ad_length, const uint8_t* in,
                     std::size_t n, uint8_t* plain) {
    engine_->start(iv);
    // The interface wants the expected tag in a buffer of its own.
    uint8_t tag[GCM_TAG_LENGTH];
    std::copy(in + n, in + n + GCM_TAG_LENGTH, tag);
    if (EVP_CIPHER_CTX_ctrl(engine_->ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG_LENGTH),
                            tag) != 1)
        fail("GCM: cannot set the tag");
    engine_->authenticate(ad, ad_length);
    engine_->run(in, n, plain);
    int written = 0;
    if (EVP_DecryptFinal_ex(engine_->ctx, plain + n, &written) != 1)
        throw CryptoError("GCM: message hash or MAC not valid");
}

}  // namespace quorl
