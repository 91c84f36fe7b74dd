#include "node/pending_requests.h"

#include <cstring>

#include "keydb/uuid.h"

namespace quorl {

request_id_t PendingRequests::add(const reply_fn& on_success, const reply_fn& on_failure) {
    const UUID uuid = new_uuid_v1();
    request_id_t id;
    std::memcpy(id.data(), uuid.data(), id.size());
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_[id] = {on_success, on_failure};
    return id;
}

bool PendingRequests::take(const request_id_t& id, std::pair<reply_fn, reply_fn>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return false;
    out = std::move(it->second);
    callbacks_.erase(it);
    return true;
}

}  // namespace quorl
