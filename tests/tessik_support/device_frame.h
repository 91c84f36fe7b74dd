// Device frames as the tests build them, independently of the runtime's framing: the
// code, then the payload and its CRC (low byte first) when there is a payload.
#ifndef TESTS_TESSIK_SUPPORT_DEVICE_FRAME_H
#define TESTS_TESSIK_SUPPORT_DEVICE_FRAME_H

#include <cstdint>
#include <string>

#include "vrel/crc16.h"

namespace tessik_test {

inline std::string crc_bytes(const std::string& payload) {
    uint16_t crc =
        vrel_crc16_modbus(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    return std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
}

// A whole answer or request.
inline std::string framed(const std::string& code, const std::string& payload = "") {
    return payload.empty() ? code : code + payload + crc_bytes(payload);
}

}  // namespace tessik_test

#endif
