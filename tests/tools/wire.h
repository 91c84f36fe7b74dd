// Building and reading device frames in the tests, independently of the simulator.
#ifndef TESTS_TOOLS_WIRE_H
#define TESTS_TOOLS_WIRE_H

#include "device_frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_tools {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes crc_of(const Bytes& payload) {
    return bytes(tessik_test::crc_bytes(std::string(payload.begin(), payload.end())));
}

// A request or answer as it goes over the wire: code, then payload and CRC if any.
inline Bytes frame(const std::string& code, const Bytes& payload = {}) {
    return bytes(tessik_test::framed(code, std::string(payload.begin(), payload.end())));
}

inline Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline Bytes text16(const std::string& text) {
    Bytes out = bytes(text);
    out.resize(16, 0);
    return out;
}

}  // namespace testing_tools

#endif
