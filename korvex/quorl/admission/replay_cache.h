// The opening IVs a server node has accepted, so that a recorded link played back byte
// for byte is refused before the node answers it. Both directions of a link start from
// the opening side's IV, and the server's replies follow from it alone, so a repeated IV
// is the mark of a replay. Bounded: at most `capacity` IVs are kept (everything is
// forgotten when the node ends). Each user's own are kept apart: past the capacity the
// oldest IV of the user who holds the most goes, so no user's handshakes can push out
// another's below their own number; each keeps at least its most recent
// capacity / (users with IVs kept) openings. Thread-safe.
#ifndef KORVEX_QUORL_REPLAY_CACHE_H
#define KORVEX_QUORL_REPLAY_CACHE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>

#include "keydb/user.h"
#include "link/frame_channel.h"

namespace quorl {

class ReplayCache {
public:
    using iv_t = std::array<uint8_t, IV_LENGTH>;
    static constexpr std::size_t DEFAULT_CAPACITY = std::size_t{1} << 18;

    explicit ReplayCache(std::size_t capacity = DEFAULT_CAPACITY);

    // Remembers iv as an opening of user, forgetting the oldest of the user who holds the
    // most past the capacity; false (nothing changes) when iv is remembered already.
    bool remember(const user_id_t& user, const iv_t& iv);
    std::size_t size() const;
    std::size_t size_of(const user_id_t& user) const;

private:
    // Seeded per cache: the IVs come from peers.
    struct Hash {
        uint64_t seed;
        std::size_t operator()(const iv_t& iv) const;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_set<iv_t, Hash> known_;
    std::map<user_id_t, std::deque<iv_t>> by_user_;  // oldest first
};

}  // namespace quorl

#endif
