/*
 * Wraps one Crypto++ AutoSeededRandomPool behind a pointer, so that the header needs no Crypto++
 * include; fill() draws from it.
 */
#include "link/random_pool.h"

#include <cryptopp/osrng.h>

namespace quorl {

struct RandomPool::Generator {
    CryptoPP::AutoSeededRandomPool pool;
};

RandomPool::RandomPool() : generator_(std::make_unique<Generator>()) {}

RandomPool::~RandomPool() = default;

void RandomPool::fill(uint8_t* out, std::size_t n) {
    generator_->pool.GenerateBlock(out, n);
}

}  // namespace quorl
