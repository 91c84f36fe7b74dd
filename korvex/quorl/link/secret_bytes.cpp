#include "link/secret_bytes.h"

#include <cryptopp/misc.h>

namespace quorl {

void wipe_bytes(void* p, std::size_t n) noexcept {
    // Crypto++'s wipe is the one its own key blocks use: the compiler cannot drop it.
    CryptoPP::SecureWipeBuffer(static_cast<CryptoPP::byte*>(p), n);
}

}  // namespace quorl
