// A cryptographic random generator seeded once from the system and then drawn from many
// times: seeding one for every link costs more than the rest of a handshake's preparation.
// Not for concurrent use; its owner serialises the draws.
#ifndef KORVEX_QUORL_RANDOM_POOL_H
#define KORVEX_QUORL_RANDOM_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorl {

class RandomPool {
public:
    RandomPool();
    ~RandomPool();
    RandomPool(const RandomPool&) = delete;
    RandomPool& operator=(const RandomPool&) = delete;

    void fill(uint8_t* out, std::size_t n);

private:
    struct Generator;
    std::unique_ptr<Generator> generator_;
};

}  // namespace quorl

#endif
