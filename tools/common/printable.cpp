/*
 * Escapes byte by byte, so a two-byte UTF-8 letter becomes two escapes.
 */
#include "printable.h"

#include <cstdio>

namespace tools {

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            shown += c;
        } else {
            // Room for four characters and the terminator: a newline becomes \x0a.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace tools
