#include "handle_table.h"

#include <cstdlib>

namespace tessik {

int HandleTable::insert(vrel_device_t* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With every value taken the draw below would never end.
    if (impl_by_handle_.size() > static_cast<size_t>(max_handle_)) return -1;
    int candidate = draw_();
    while (candidate < 0 || candidate > max_handle_ || impl_by_handle_.count(candidate) != 0) {
        candidate = draw_();
    }
    auto slot = std::make_shared<Slot>();
    slot->device = device;
    impl_by_handle_.emplace(candidate, std::move(slot));
    return candidate;
}

HandleTable::Use HandleTable::find(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = impl_by_handle_.find(handle);
    if (entry == impl_by_handle_.end()) return Use();
    ++entry->second->users;
    return Use(this, entry->second);
}

HandleTable::Use::~Use() {
    if (!slot_) return;
    std::lock_guard<std::mutex> lock(table_->mutex_);
    // Only a take waits on it; most calls end with nobody to wake.
    if (--slot_->users == 0 && slot_->taken) table_->released_.notify_all();
}

vrel_device_t* HandleTable::take(int handle) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto entry = impl_by_handle_.find(handle);
    if (entry == impl_by_handle_.end()) return nullptr;
    std::shared_ptr<Slot> slot = entry->second;
    impl_by_handle_.erase(entry);
    slot->taken = true;
    // A call that found the device before it left the table may not have reached the
    // device lock yet, which the destroy would otherwise free beneath it.
    released_.wait(lock, [&] { return slot->users == 0; });
    return slot->device;
}

HandleTable& handle_table() {
    static HandleTable table(std::rand, RAND_MAX);
    return table;
}

}  // namespace tessik
