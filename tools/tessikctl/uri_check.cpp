/*
 * Checks the form of a device URI by text alone, without opening anything. The URI is split at its
 * first colon, the part before it is lowered to pick a check, and the part after it goes to that
 * check. The com check and the public port name lookup share one parser, so the name that is
 * checked is the name that is returned.
 */
#include "uri_check.h"

#include "net_socket.h"
#include <algorithm>
#include <cctype>

namespace ctl {
namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<std::string> udp_problem(const std::string& rest) {
    const std::string usage = "a udp URI reads udp://A.B.C.D:PORT";
    if (rest.rfind("//", 0) != 0) return usage;
    const std::string authority = rest.substr(2);
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || authority.find('/') != std::string::npos) return usage;
    in_addr address{};
    // inet_pton resolves no names and returns 1 only for a complete dotted address, so a host name
    // is refused here.
    if (inet_pton(AF_INET, authority.substr(0, colon).c_str(), &address) != 1)
        return "'" + authority.substr(0, colon) + "' is not a dotted IPv4 address; " + usage;
    const std::string port = authority.substr(colon + 1);
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    // The digit test must come first: stoul throws on an empty or non-numeric text, and five
    // digits cannot overflow it. 99999 passes the digit test and is stopped by the range.
    if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535)
        return "'" + port + "' is not a port from 1 to 65535; " + usage;
    return std::nullopt;
}

// What follows the scheme's colon, or nothing without a scheme.
std::optional<std::string> after_scheme(const std::string& uri) {
    const size_t start = uri.find_first_not_of(" \t");
    const size_t colon = uri.find(':');
    // The colon equals start when nothing precedes it, as in " :x", which counts as having no
    // scheme.
    if (start == std::string::npos || colon == std::string::npos || colon <= start)
        return std::nullopt;
    return uri.substr(colon + 1);
}

// com:/dev/ttyUSB0 opens all of the rest; com:///dev/ttyUSB0 the part from the third
// slash and com://host/dev/ttyS0 the part after the host's slash, each up to a '?'.
std::string port_name(const std::string& rest) {
    if (rest.rfind("//", 0) != 0) return rest;
    const std::string after = rest.substr(2);
    const size_t slash = after.find('/');
    if (slash == std::string::npos) return "";
    // For ///dev/ttyS1?x the text after the two slashes starts with a slash and keeps it, giving
    // /dev/ttyS1; for //host/dev/ttyS1 the result is dev/ttyS1.
    const std::string path = slash == 0 ? after : after.substr(slash + 1);
    return path.substr(0, path.find('?'));
}

std::optional<std::string> com_problem(const std::string& rest) {
    const std::string path = port_name(rest);
    // True for an empty name as well as for one made only of slashes.
    if (path.find_first_not_of('/') == std::string::npos)
        return "a com URI names a serial port: com:///dev/ttyUSB0";
    if (path.size() > 1023) return "the port name is longer than 1023 characters";
    return std::nullopt;
}

}  // namespace

std::string uri_scheme(const std::string& uri) {
    if (!after_scheme(uri)) return "";
    const size_t start = uri.find_first_not_of(" \t");
    return lower(uri.substr(start, uri.find(':') - start));
}

std::string serial_port_name(const std::string& uri) {
    const auto rest = after_scheme(uri);
    // The scheme is not looked at, so callers check for com first.
    return rest ? port_name(*rest) : "";
}

std::optional<std::string> uri_problem(const std::string& uri) {
    const auto rest = after_scheme(uri);
    if (!rest) return "a device URI starts with com:, udp: or ovra:";
    const std::string scheme = uri_scheme(uri);
    if (scheme == "udp") return udp_problem(*rest);
    if (scheme == "com") return com_problem(*rest);
    if (scheme == "ovra") return std::nullopt;  // the bridge library checks its own form
    return "unknown scheme '" + scheme + "'; a device URI starts with com:, udp: or ovra:";
}

}  // namespace ctl
