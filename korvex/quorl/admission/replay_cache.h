// The opening IVs a server node has accepted, so that a recorded link played back byte
// for byte is refused before the node answers it. Both directions of a link start from
// the opening side's IV, and the server's replies follow from it alone, so a repeated IV
// is the mark of a replay. Bounded: the most recent `capacity` IVs are kept, older ones
// are forgotten (as is everything when the node ends). Thread-safe.
#ifndef KORVEX_QUORL_REPLAY_CACHE_H
#define KORVEX_QUORL_REPLAY_CACHE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "link/frame_channel.h"

namespace quorl {

class ReplayCache {
public:
    using iv_t = std::array<uint8_t, IV_LENGTH>;
    static constexpr std::size_t DEFAULT_CAPACITY = std::size_t{1} << 18;

    explicit ReplayCache(std::size_t capacity = DEFAULT_CAPACITY);

    // Remembers iv, forgetting the oldest past the capacity; false (nothing changes) when
    // iv is remembered already.
    bool remember(const iv_t& iv);
    std::size_t size() const;

private:
    // Seeded per cache: the IVs come from peers.
    struct Hash {
        uint64_t seed;
        std::size_t operator()(const iv_t& iv) const;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_set<iv_t, Hash> known_;
    std::deque<iv_t> order_;  // oldest first
};

}  // namespace quorl

#endif
