// Hexadecimal text of bytes, both ways, through Crypto++'s codec (the one the node
// network uses too).
#ifndef TOOLS_COMMON_HEX_H
#define TOOLS_COMMON_HEX_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Two lower-case digits a byte, nothing between them.
std::string to_hex(const uint8_t* data, std::size_t size);

// The bytes of text: an even number of hexadecimal digits, either case, nothing else;
// exactly 2 * size digits when size is given.
std::optional<std::vector<uint8_t>> from_hex(const std::string& text,
                                             std::optional<std::size_t> size = std::nullopt);

}  // namespace tools

#endif
