// The bytes a link has received in buffered mode and the application has not read yet,
// in arrival order, with the lock that guards them.
#ifndef KORVEX_QUORL_RECEIVE_BUFFER_H
#define KORVEX_QUORL_RECEIVE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quorl {

class ReceiveBuffer {
public:
    void write(const std::vector<uint8_t>& data);
    // Moves up to size bytes from the front into buf; returns how many (0 when empty or
    // size <= 0).
    int read(uint8_t* buf, int size);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<uint8_t> bytes_;
};

}  // namespace quorl

#endif
