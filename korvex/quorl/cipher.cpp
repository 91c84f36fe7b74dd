/*
 * Encrypts and authenticates messages with AES-128-GCM through OpenSSL's EVP interface. A context
 * serves one direction: the constructor fixes cipher and IV length, set_key loads the key, and
 * seal or open then begins with start, which sets a new IV under that same key. Both push their
 * bytes through run and end with the tag, which lies directly behind the ciphertext.
 */
#include "cipher.h"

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

}  // namespace

GcmContext::GcmContext(bool encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
    if (ctx_ == nullptr) fail("GCM: cannot make a cipher context");
    // A 16-byte IV is hashed into the counter block, as GCM prescribes for any IV that is
    // not 12 bytes.
    if (EVP_CipherInit_ex(ctx_, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(IV_BYTES), nullptr) !=
            1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        EVP_CIPHER_CTX_free(ctx_);
        fail("GCM: cannot set up AES-128-GCM");
    }
}

GcmContext::~GcmContext() {
    EVP_CIPHER_CTX_free(ctx_);  // wipes the key schedule
}

void GcmContext::set_key(const CryptoPP::SecByteBlock& key) {
    if (key.size() != 16 ||
        EVP_CipherInit_ex(ctx_, nullptr, nullptr, key.begin(), nullptr, encrypt_ ? 1 : 0) != 1)
        fail("GCM: bad key");
}

void GcmContext::start(const CryptoPP::SecByteBlock& iv) {
    // EVP gets a bare pointer, so the length is checked first; the null cipher and key keep those
    // already set.
    if (iv.size() != IV_BYTES ||
        EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv.begin(), encrypt_ ? 1 : 0) != 1)
        fail("GCM: bad IV");
}

void GcmContext::run(const uint8_t* in, std::size_t n, uint8_t* out) {
    while (n > 0) {
        const std::size_t piece = std::min(n, PIECE);
        int written = 0;
        if (EVP_CipherUpdate(ctx_, out, &written, in, static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(written) != piece)
            fail("GCM: cipher update failed");
        in += piece;
        out += piece;
        n -= piece;
    }
}

void GcmSealer::seal(const CryptoPP::SecByteBlock& iv, const uint8_t* plain, std::size_t n,
                     uint8_t* out) {
    start(iv);
    run(plain, n, out);
    int written = 0;
    // Finishing GCM writes no ciphertext, which leaves out + n free for the tag.
    if (EVP_EncryptFinal_ex(ctx_, out + n, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG_LENGTH),
                            out + n) != 1)
        fail("GCM: cannot finish the message");
}

void GcmOpener::open(const CryptoPP::SecByteBlock& iv, const uint8_t* in, std::size_t n,
                     uint8_t* plain) {
    start(iv);
    // The interface wants the expected tag in a buffer of its own.
    uint8_t tag[GCM_TAG_LENGTH];
    std::copy(in + n, in + n + GCM_TAG_LENGTH, tag);
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG_LENGTH), tag) != 1)
        fail("GCM: cannot set the tag");
    // The plaintext is written before the tag is checked, so a caller must discard it when open
    // throws.
    run(in, n, plain);
    int written = 0;
    if (EVP_DecryptFinal_ex(ctx_, plain + n, &written) != 1)
        throw CryptoPP::Exception(CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED,
                                  "GCM: message hash or MAC not valid");
}

}  // namespace quorl
