#include "uri_check.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>

namespace ctl {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<std::string> udp_problem(const std::string& rest) {
    const std::string usage = "a udp URI reads udp://A.B.C.D:PORT";
    if (rest.rfind("//", 0) != 0)
        return usage;
    const std::string authority = rest.substr(2);
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || authority.find('/') != std::string::npos)
        return usage;
    in_addr address{};
    if (inet_pton(AF_INET, authority.substr(0, colon).c_str(), &address) != 1)
        return "'" + authority.substr(0, colon) + "' is not a dotted IPv4 address; " + usage;
    const std::string port = authority.substr(colon + 1);
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(),
                                    [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535)
        return "'" + port + "' is not a port from 1 to 65535; " + usage;
    return std::nullopt;
}

std::optional<std::string> com_problem(const std::string& rest) {
    // com:///dev/ttyUSB0 or com:/dev/ttyUSB0: the path is what is opened.
    std::string path = rest;
    if (rest.rfind("//", 0) == 0) {
        const size_t slash = rest.find('/', 2);
        path = slash == std::string::npos ? "" : rest.substr(slash);
    }
    if (path.find_first_not_of('/') == std::string::npos)
        return "a com URI names a serial port: com:///dev/ttyUSB0";
    if (path.size() > 1023)
        return "the port name is longer than 1023 characters";
    return std::nullopt;
}

} // namespace

std::optional<std::string> uri_problem(const std::string& uri) {
    const size_t start = uri.find_first_not_of(" \t");
    const size_t colon = uri.find(':');
    if (start == std::string::npos || colon == std::string::npos || colon <= start)
        return "a device URI starts with com:, udp: or ovra:";
    const std::string scheme = lower(uri.substr(start, colon - start));
    const std::string rest = uri.substr(colon + 1);
    if (scheme == "udp")
        return udp_problem(rest);
    if (scheme == "com")
        return com_problem(rest);
    if (scheme == "ovra")
        return std::nullopt; // the bridge library checks its own form
    return "unknown scheme '" + scheme + "'; a device URI starts with com:, udp: or ovra:";
}

} // namespace ctl
