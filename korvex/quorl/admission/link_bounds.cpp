#include "admission/link_bounds.h"

namespace quorl {

void LinkBounds::set(std::size_t per_user, std::size_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    per_user_ = per_user;
    total_ = total;
}

std::shared_ptr<void> LinkBounds::admit(const user_id_t& user, std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (links_ >= total_) {
        why = "the server has " + std::to_string(links_) + " links, the most it takes";
        return nullptr;
    }
    std::size_t& of_user = by_user_[user];
    if (of_user >= per_user_) {
        why = "this user has " + std::to_string(of_user) + " links, the most one user may have";
        return nullptr;
    }
    ++of_user;
    ++links_;
    // The place holds the bounds alive, so a link may outlive the node's other state.
    auto self = shared_from_this();
    return std::shared_ptr<void>(self.get(), [self, user](void*) { self->release(user); });
}

void LinkBounds::release(const user_id_t& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = by_user_.find(user);
    if (it == by_user_.end()) return;
    --links_;
    if (--it->second == 0) by_user_.erase(it);
}

std::size_t LinkBounds::links() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_;
}

std::size_t LinkBounds::links_of(const user_id_t& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = by_user_.find(user);
    return it == by_user_.end() ? 0 : it->second;
}

}  // namespace quorl
