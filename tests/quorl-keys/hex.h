// Lower-case hexadecimal text as the tool prints ids and keys, written independently of it.
#ifndef TESTS_QUORL_KEYS_HEX_H
#define TESTS_QUORL_KEYS_HEX_H

#include <array>
#include <cstdint>
#include <string>

namespace tool_test {

inline std::string hex(const uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

template <std::size_t N>
std::string hex(const std::array<uint8_t, N>& bytes) {
    return hex(bytes.data(), N);
}

}  // namespace tool_test

#endif
