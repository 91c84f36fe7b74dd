#include "node/receive_buffer.h"

#include <algorithm>

namespace quorl {

void ReceiveBuffer::write(const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
}

int ReceiveBuffer::read(uint8_t* buf, int size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t n = std::min(bytes_.size(), static_cast<std::size_t>(std::max(size, 0)));
    std::copy_n(bytes_.begin(), n, buf);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

std::size_t ReceiveBuffer::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

}  // namespace quorl
