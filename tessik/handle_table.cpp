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
    impl_by_handle_.emplace(candidate, device);
    return candidate;
}

vrel_device_t* HandleTable::find(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = impl_by_handle_.find(handle);
    return entry == impl_by_handle_.end() ? nullptr : entry->second;
}

vrel_device_t* HandleTable::take(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = impl_by_handle_.find(handle);
    if (entry == impl_by_handle_.end()) return nullptr;
    vrel_device_t* device = entry->second;
    impl_by_handle_.erase(entry);
    return device;
}

HandleTable& handle_table() {
    static HandleTable table(std::rand, RAND_MAX);
    return table;
}

}  // namespace tessik
