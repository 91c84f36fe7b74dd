#include "device_uri.h"

#include <cstring>

#include "field_codec.h"

namespace {

constexpr size_t DIGITS = IDENTITY_DIGITS;

// Reads len hexadecimal digits; the caller has checked that they are digits.
unsigned int hex_value(const char* text, size_t len) {
    unsigned int value = 0;
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        const unsigned int digit = c <= '9' ? static_cast<unsigned int>(c - '0')
                                            : static_cast<unsigned int>((c | 0x20) - 'a' + 10);
        value = value << 4 | digit;
    }
    return value;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

int korvex_parse_uri_dev12(const char* uri, korvex_parsed_uri* out) {
    if (out == nullptr) return 1;
    std::memset(out, 0, sizeof *out);
    if (uri == nullptr) return 1;
    while (*uri == ' ' || *uri == '\t') ++uri;

    const char* separator = std::strstr(uri, "://");
    if (separator == nullptr) return 1;
    const size_t scheme_len = static_cast<size_t>(separator - uri);
    if (scheme_len >= sizeof out->scheme || scheme_len != 4 || std::strncmp(uri, "ovra", 4) != 0)
        return 1;

    const char* host = separator + 3;
    const char* slash = std::strchr(host, '/');
    if (slash == nullptr) return 1;
    const size_t host_len = static_cast<size_t>(slash - host);
    if (host_len >= sizeof out->host) return 1;

    const char* part = slash + 1;
    const size_t part_len = std::strlen(part);
    if (part_len > DIGITS) return 1;
    // Only digits: scanf's hex conversion would take signs, blanks and "0x", and stop at the
    // first other character, naming some other device instead of refusing.
    for (size_t i = 0; i < part_len; ++i)
        if (!is_hex_digit(part[i])) return 1;
    char digits[DIGITS];
    std::memset(digits, '0', DIGITS);
    std::memcpy(digits + DIGITS - part_len, part, part_len);

    std::memcpy(out->scheme, uri, scheme_len);
    std::memcpy(out->host, host, host_len);
    // All 32 bits of reserve: an enumerated URI writes them all and must name the same
    // device again.
    out->device.reserve = hex_value(digits, 8);
    out->device.VID = static_cast<uint16_t>(hex_value(digits + 8, 4));
    out->device.PID = static_cast<uint16_t>(hex_value(digits + 12, 4));
    out->device.id = hex_value(digits + 16, 8);
    return 0;
}

std::string korvex_dev12_digits(const korvex_device_t& dev) {
    return identity_digits(DevId(dev));
}
