#include "admission/replay_cache.h"

#include <cstring>
#include <random>

namespace quorl {

namespace {

uint64_t random_seed() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

}  // namespace

std::size_t ReplayCache::Hash::operator()(const iv_t& iv) const {
    uint64_t low, high;
    std::memcpy(&low, iv.data(), sizeof low);
    std::memcpy(&high, iv.data() + sizeof low, sizeof high);
    return static_cast<std::size_t>(mix(mix(low ^ seed) ^ high));
}

ReplayCache::ReplayCache(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), known_(0, Hash{random_seed()}) {}

bool ReplayCache::remember(const user_id_t& user, const iv_t& iv) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!known_.insert(iv).second) return false;
    std::deque<iv_t>& own = by_user_[user];
    own.push_back(iv);
    if (known_.size() <= capacity_) return true;
    // Among equals the newcomer's own go first.
    auto most = by_user_.find(user);
    for (auto it = by_user_.begin(); it != by_user_.end(); ++it)
        if (it->second.size() > most->second.size()) most = it;
    known_.erase(most->second.front());
    most->second.pop_front();
    if (most->second.empty()) by_user_.erase(most);
    return true;
}

std::size_t ReplayCache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return known_.size();
}

std::size_t ReplayCache::size_of(const user_id_t& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = by_user_.find(user);
    return it == by_user_.end() ? 0 : it->second.size();
}

}  // namespace quorl
