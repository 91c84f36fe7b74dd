#include "link/secret_bytes.h"

namespace quorl {

void wipe_bytes(void* p, std::size_t n) noexcept {
    // Stores through a volatile pointer are observable behaviour, never dead stores.
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = 0;
}

}  // namespace quorl
