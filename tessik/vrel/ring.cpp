/*
 * Keeps a byte stream in a fixed array between a read and a write position. A push or pop copies
 * at most two pieces, one up to the array's end and one from its start, and the 16-bit positions
 * then overflow in step with the array size.
 */
#include "vrel/ring.h"

#include <algorithm>
#include <cstring>

namespace {
// Any start works as long as both positions share it.
constexpr uint16_t kStart = 0x8000;
}

void buffer_init(buffer_t* buffer) {
    std::memset(buffer->data, 0, sizeof buffer->data);
    buffer_clear(buffer);
}

void buffer_clear(buffer_t* buffer) {
    buffer->read_pos = kStart;
    buffer->write_pos = kStart;
}

size_t buffer_size(const buffer_t* buffer) {
    // The cast undoes a wrap: write_pos 4 minus read_pos 65530 is -65526, which becomes 10.
    return static_cast<uint16_t>(buffer->write_pos - buffer->read_pos);
}

int buffer_push(buffer_t* buffer, const uint8_t* bytes, size_t count) {
    if (count > VREL_RING_SIZE - buffer_size(buffer)) return -1;
    // With write_pos at 65530, a push of 10 puts 6 bytes at the end and 4 at the start.
    size_t first = std::min(count, static_cast<size_t>(VREL_RING_SIZE - buffer->write_pos));
    std::memcpy(buffer->data + buffer->write_pos, bytes, first);
    std::memcpy(buffer->data, bytes + first, count - first);
    buffer->write_pos = static_cast<uint16_t>(buffer->write_pos + count);
    return 0;
}

int buffer_pop(buffer_t* buffer, uint8_t* bytes, size_t* count) {
    size_t taken = std::min(*count, buffer_size(buffer));
    size_t first = std::min(taken, static_cast<size_t>(VREL_RING_SIZE - buffer->read_pos));
    std::memcpy(bytes, buffer->data + buffer->read_pos, first);
    std::memcpy(bytes + first, buffer->data, taken - first);
    buffer->read_pos = static_cast<uint16_t>(buffer->read_pos + taken);
    *count = taken;
    return 0;
}
