#include "admission/connect_back_limiter.h"

#include <algorithm>
#include <utility>

#include "keydb/user.h"

namespace quorl {

ConnectBackLimiter::Ticket::Ticket(std::shared_ptr<PeerSlots> slots, std::string key)
    : slots_(std::move(slots)), key_(std::move(key)) {}

ConnectBackLimiter::Ticket::~Ticket() {
    if (slots_) slots_->give_back(key_);
}

ConnectBackLimiter::ConnectBackLimiter(double per_second, int burst, int max_in_flight,
                                       std::size_t max_sources)
    : per_second_(per_second),
      burst_(burst),
      max_sources_(max_sources),
      in_flight_(std::make_shared<PeerSlots>(1, max_in_flight)) {}

void ConnectBackLimiter::refill(Bucket& b, clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - b.at).count();
    if (elapsed > 0) b.tokens = std::min(burst_, b.tokens + elapsed * per_second_);
    b.at = std::max(b.at, now);
}

void ConnectBackLimiter::forget_idle(clock::time_point now) {
    // At most ten times a second: a flood of new sources must not make every datagram
    // walk the whole table.
    if (last_forget_ && now - *last_forget_ < std::chrono::milliseconds(100)) return;
    last_forget_ = now;
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        refill(it->second, now);
        it = it->second.tokens >= burst_ ? buckets_.erase(it) : std::next(it);
    }
}

std::optional<ConnectBackLimiter::Ticket> ConnectBackLimiter::admit(
    const std::string& source, const std::vector<uint8_t>& datagram, clock::time_point now,
    const char*& why) {
    auto it = buckets_.find(source);
    if (it == buckets_.end()) {
        if (buckets_.size() >= max_sources_) forget_idle(now);
        if (buckets_.size() >= max_sources_) {
            why = "too many sources at once";
            return std::nullopt;
        }
        it = buckets_.emplace(source, Bucket{burst_, now}).first;
    }
    Bucket& bucket = it->second;
    refill(bucket, now);
    if (bucket.tokens < 1) {
        why = "too many datagrams from this source";
        return std::nullopt;
    }
    bucket.tokens -= 1;
    const std::size_t uid_length = std::min(datagram.size(), AUTH_DATA_LENGTH);
    std::string key = source;
    key.push_back('/');
    key.append(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(uid_length));
    if (!in_flight_->take(key)) {
        why = "a connect-back for this source and user is in flight";
        return std::nullopt;
    }
    return Ticket(in_flight_, std::move(key));
}

}  // namespace quorl
