// The one exception of a link's cryptography, whichever library computes it: a frame or
// handshake message that does not authenticate or is malformed, a key of the wrong length,
// a cipher that cannot be set up.
#ifndef KORVEX_QUORL_CRYPTO_ERROR_H
#define KORVEX_QUORL_CRYPTO_ERROR_H

#include <stdexcept>

namespace quorl {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorl

#endif
