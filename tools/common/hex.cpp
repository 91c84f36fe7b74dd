/*
 * Both directions run a Crypto++ pipeline that is built, pumped to its end and destroyed within
 * one statement, so the string it fills is complete on the next line.
 */
#include "hex.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <cctype>

namespace tools {

std::string to_hex(const uint8_t* data, std::size_t size) {
    std::string text;
    // Each filter owns what is attached to it and deletes it, and the final false asks for
    // lower-case digits: byte 0xAB gives "ab".
    CryptoPP::StringSource(data, size, true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(text), false));
    return text;
}

std::optional<std::vector<uint8_t>> from_hex(const std::string& text,
                                             std::optional<std::size_t> size) {
    // The decoder skips what is not a digit, so the text is checked first.
    if (text.size() % 2 != 0 || (size && text.size() != 2 * *size)) return std::nullopt;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    std::string bytes;
    CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tools
