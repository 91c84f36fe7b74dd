#include "vrel/uri.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Copies text into a field of the URI record when it fits within max_length characters.
bool copy_field(char* field, std::string_view text, size_t max_length) {
    // The terminator goes in after the text, so max_length must be below the size of the field.
    if (text.size() > max_length) return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}

constexpr size_t kFieldText = VREL_URI_FIELD_SIZE - 1;
constexpr size_t kParamText = VREL_URI_FIELD_SIZE - 2;

// A signed decimal as strtol reads it; 0, no digits or a value beyond 32 bits fail.
bool parse_port(const std::string& text, int32_t* port) {
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would fail a good
    // port.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno == ERANGE || value == 0 || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *port = static_cast<int32_t>(value);
    return true;
}

bool same_letters(std::string_view a, std::string_view b) {
    // This form of std::equal compares the lengths too, so neither "co" nor "comx" passes for
    // "com".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

int parse_uri_after_path(const char* text, vrel_uri_t* parsed) {
    std::string_view rest(text);
    size_t question = rest.find('?');
    if (question == std::string_view::npos)
        return copy_field(parsed->path, rest, kFieldText) ? 0 : 1;
    if (!copy_field(parsed->path, rest.substr(0, question), kFieldText)) return 1;
    std::string_view parameter = rest.substr(question + 1);
    // Only the first '=' splits: "a=b=c" gives the name a and the value b=c. Without one the
    // parameter is dropped and the parse still succeeds.
    size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) return 0;
    if (!copy_field(parsed->param_name, parameter.substr(0, equals), kParamText)) return 1;
    return copy_field(parsed->param_value, parameter.substr(equals + 1), kParamText) ? 0 : 1;
}

int vrel_uri_parse(const char* uri, vrel_uri_t* parsed) {
    std::string_view text(uri);
    size_t start = text.find_first_not_of(" \t");
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);

    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return 1;
    if (!copy_field(parsed->scheme, text.substr(0, colon), kFieldText)) return 1;
    std::string_view rest = text.substr(colon + 1);

    if (rest.substr(0, 2) != "//") return copy_field(parsed->path, rest, kFieldText) ? 0 : 1;

    rest.remove_prefix(2);
    if (rest.empty()) return 1;
    size_t slash = rest.find('/');
    if (slash == 0) return parse_uri_after_path(std::string(rest).c_str(), parsed);
    if (slash != std::string_view::npos) {
        if (!copy_field(parsed->host, rest.substr(0, slash), kFieldText)) return 1;
        return parse_uri_after_path(std::string(rest.substr(slash + 1)).c_str(), parsed);
    }

    // Bounds host and port together, so the host copy below cannot fail and its result need not be
    // checked.
    if (rest.size() > kFieldText) return 1;
    size_t port_colon = rest.find(':');
    if (port_colon == std::string_view::npos)
        return copy_field(parsed->host, rest, kFieldText) ? 0 : 1;
    copy_field(parsed->host, rest.substr(0, port_colon), kFieldText);
    return parse_port(std::string(rest.substr(port_colon + 1)), &parsed->port) ? 0 : 1;
}

vrel_device_type get_device_type_from_uri(const char* scheme) {
    if (same_letters(scheme, "com")) return VREL_DEVICE_TYPE_SERIAL;
    if (same_letters(scheme, "ovra")) return VREL_DEVICE_TYPE_OVRA;
    if (same_letters(scheme, "udp")) return VREL_DEVICE_TYPE_UDP;
    return VREL_DEVICE_TYPE_UNKNOWN;
}

void vrel_uri_for_log(const char* text, char* out, size_t out_size) {
    if (out_size == 0) return;
    size_t at = 0;
    const auto put = [&](char c) {
        if (at + 1 < out_size) out[at++] = c;
    };
    static const char digits[] = "0123456789ABCDEF";
    size_t taken = 0;
    for (; text != nullptr && text[taken] != '\0' && taken < VREL_URI_LOG_LENGTH; ++taken) {
        const auto byte = static_cast<unsigned char>(text[taken]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            put(static_cast<char>(byte));
        } else {
            put('\\');
            put('x');
            put(digits[byte >> 4]);
            put(digits[byte & 0xF]);
        }
    }
    if (text != nullptr && text[taken] != '\0')
        for (const char c : {'.', '.', '.'}) put(c);
    out[at] = '\0';
}
