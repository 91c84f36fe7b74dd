/*
 * Keeps, for each link, the set of device indexes it has opened, with every method taking the one
 * mutex for its whole run. A link has an entry only while it has a device open: open creates it,
 * and close drops it with the last device.
 */
#include "link_book.h"

namespace ovra {

void LinkBook::open(quorl::conn_id_t link, size_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Opening the same device twice leaves one entry, so one close undoes both.
    opened_[link].insert(device);
}

void LinkBook::close(quorl::conn_id_t link, size_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = opened_.find(link);
    if (found == opened_.end()) return;
    found->second.erase(device);
    if (found->second.empty()) opened_.erase(found);
}

bool LinkBook::is_open(quorl::conn_id_t link, size_t device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = opened_.find(link);
    return found != opened_.end() && found->second.count(device) > 0;
}

bool LinkBook::has_open_among(quorl::conn_id_t link, const std::vector<bool>& which) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = opened_.find(link);
    if (found == opened_.end()) return false;
    // An index past the end of which counts as unmarked.
    for (const size_t device : found->second)
        if (device < which.size() && which[device]) return true;
    return false;
}

void LinkBook::forget(quorl::conn_id_t link) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.erase(link);
}

}  // namespace ovra
