// The little-endian payload codec. A cursor advances past what it wrote or read; no
// bounds are checked, each record visits exactly its fixed-length payload.
#ifndef TESSIK_CODEC_H
#define TESSIK_CODEC_H

#include <cstdint>

namespace tessik {

inline void push_uint8_t(uint8_t*& cursor, uint8_t value) {
    *cursor++ = value;
}

inline uint8_t pop_uint8_t(const uint8_t*& cursor) {
    return *cursor++;
}

inline uint16_t pop_uint16_t(const uint8_t*& cursor) {
    uint16_t value = static_cast<uint16_t>(cursor[0] | (cursor[1] << 8));
    cursor += 2;
    return value;
}

inline uint32_t pop_uint32_t(const uint8_t*& cursor) {
    uint32_t value = static_cast<uint32_t>(cursor[0]) | (static_cast<uint32_t>(cursor[1]) << 8) |
                     (static_cast<uint32_t>(cursor[2]) << 16) |
                     (static_cast<uint32_t>(cursor[3]) << 24);
    cursor += 4;
    return value;
}

}  // namespace tessik

#endif
