#include "admission/peer_slots.h"

namespace quorl {

PeerSlots::PeerSlots(int per_peer, int total) : per_peer_(per_peer), total_(total) {}

bool PeerSlots::take(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (in_use_ >= total_) return false;
    auto it = taken_.find(key);
    if (it != taken_.end() && it->second >= per_peer_) return false;
    if (it == taken_.end()) {
        if (per_peer_ <= 0) return false;
        it = taken_.emplace(key, 0).first;
    }
    ++it->second;
    ++in_use_;
    return true;
}

void PeerSlots::give_back(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = taken_.find(key);
    if (it == taken_.end()) return;
    --in_use_;
    if (--it->second == 0) taken_.erase(it);
}

}  // namespace quorl
