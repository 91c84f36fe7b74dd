#include "link/cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include <cryptopp/cryptlib.h>

namespace quorl {

namespace {

constexpr std::size_t IV_BYTES = 16;
constexpr std::size_t PIECE = std::size_t{1} << 30;

[[noreturn]] void fail(const char* what) {
    throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, what);
}

// Fetched once and kept for the process: an implicit fetch per context would look the
// cipher up in the provider store on every link, and the last context to go would free a
// cipher object that other threads have just locked.
const EVP_CIPHER* aes_128_gcm() {
    static const EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return cipher;
}

}  // namespace

struct GcmEngine {
    EVP_CIPHER_CTX* const ctx = EVP_CIPHER_CTX_new();
    const bool encrypt;

    explicit GcmEngine(bool encrypt_messages) : encrypt(encrypt_messages) {}
    ~GcmEngine() { EVP_CIPHER_CTX_free(ctx); }  // wipes the key schedule
    GcmEngine(const GcmEngine&) = delete;
    GcmEngine& operator=(const GcmEngine&) = delete;

    // Starts a message under iv (16 bytes).
    void start(const CryptoPP::SecByteBlock& iv) {
        if (iv.size() != IV_BYTES ||
            EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.begin(), encrypt ? 1 : 0) != 1)
            fail("GCM: bad IV");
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

GcmContext::GcmContext(bool encrypt) : engine_(std::make_unique<GcmEngine>(encrypt)) {
    EVP_CIPHER_CTX* ctx = engine_->ctx;
    // A 16-byte IV is hashed into the counter block, as GCM prescribes for any IV that is
    // not 12 bytes.
    if (ctx == nullptr || aes_128_gcm() == nullptr ||
        EVP_CipherInit_ex(ctx, aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(IV_BYTES), nullptr) != 1)
        fail("GCM: cannot set up AES-128-GCM");
}

GcmContext::~GcmContext() = default;

void GcmContext::set_key(const CryptoPP::SecByteBlock& key) {
    if (key.size() != 16 || EVP_CipherInit_ex(engine_->ctx, nullptr, nullptr, key.begin(), nullptr,
                                              engine_->encrypt ? 1 : 0) != 1)
        fail("GCM: bad key");
}

void GcmSealer::seal(const CryptoPP::SecByteBlock& iv, const uint8_t* plain, std::size_t n,
                     uint8_t* out) {
    engine_->start(iv);
    engine_->run(plain, n, out);
    int written = 0;
    if (EVP_EncryptFinal_ex(engine_->ctx, out + n, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(engine_->ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG_LENGTH),
                            out + n) != 1)
        fail("GCM: cannot finish the message");
}

void GcmOpener::open(const CryptoPP::SecByteBlock& iv, const uint8_t* in, std::size_t n,
                     uint8_t* plain) {
    engine_->start(iv);
    // The interface wants the expected tag in a buffer of its own.
    uint8_t tag[GCM_TAG_LENGTH];
    std::copy(in + n, in + n + GCM_TAG_LENGTH, tag);
    if (EVP_CIPHER_CTX_ctrl(engine_->ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG_LENGTH),
                            tag) != 1)
        fail("GCM: cannot set the tag");
    engine_->run(in, n, plain);
    int written = 0;
    if (EVP_DecryptFinal_ex(engine_->ctx, plain + n, &written) != 1)
        throw CryptoPP::Exception(CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED,
                                  "GCM: message hash or MAC not valid");
}

}  // namespace quorl
