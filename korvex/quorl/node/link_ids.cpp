#include "node/link_ids.h"

namespace quorl {

LinkIds::Held::~Held() {
    if (ids_ == nullptr) return;
    std::lock_guard<std::mutex> lock(ids_->mutex_);
    ids_->held_.erase(id_);
}

std::optional<LinkIds::Held> LinkIds::take(conn_id_t id) {
    if (id == conn_id_invalid) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_.insert(id).second) return std::nullopt;
    return Held(*this, id);
}

}  // namespace quorl
