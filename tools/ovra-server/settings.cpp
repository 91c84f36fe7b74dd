/*
 * Parses and checks the text forms of device identities, device URIs and protocol versions, and
 * collects the devices to offer. An assignment is split into identity and URI, each checked on its
 * own; add_device then takes such a device and refuses duplicates and excess. Rejected text passes
 * through tools::printable before an error quotes it.
 */
#include "settings.h"

#include "bridge_limits.h"
#include "field_codec.h"
#include "printable.h"
#include "types.h"
#include "vrel/uri.h"

#include "net_socket.h"
#include <cctype>
#include <memory>
#include <stdexcept>

namespace ovra {
namespace {

constexpr size_t kIdDigits = IDENTITY_DIGITS;

// Callers pass at most 8 digits, already checked as hexadecimal, so the value fits 32 bits and
// std::stoul does not throw.
unsigned long hex_field(const std::string& digits, size_t at, size_t count) {
    return std::stoul(digits.substr(at, count), nullptr, 16);
}

}  // namespace

DevId parse_device_id(const std::string& text) {
    if (text.empty() || text.size() > kIdDigits)
        throw std::invalid_argument("device id '" + tools::printable(text) +
                                    "' must have 1 to 24 hexadecimal digits");
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("device id '" + tools::printable(text) +
                                        "' holds a character that is not a hexadecimal digit");
    // Zeros on the left put a short id into the last field: "1A2B" becomes 20 zeros and "1A2B", so
    // the digits from 16 on give 0x1A2B and the other fields are 0. The constructor takes the
    // fields in the reverse of their order in the text.
    const std::string digits = std::string(kIdDigits - text.size(), '0') + text;
    return DevId(static_cast<unsigned int>(hex_field(digits, 16, 8)),
                 static_cast<unsigned short>(hex_field(digits, 12, 4)),
                 static_cast<unsigned short>(hex_field(digits, 8, 4)),
                 static_cast<unsigned int>(hex_field(digits, 0, 8)));
}

std::string device_id_text(const DevId& id) {
    return identity_digits(id);
}

std::set<unsigned int> parse_versions(const std::string& text) {
    std::set<unsigned int> versions;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma the item is the rest of the text. An empty text or a trailing
        // comma, as in "1,", yields an empty item, which the next check refuses; a returned set
        // therefore holds at least one version.
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        if (item != "1" && item != "2" && item != "3")
            throw std::invalid_argument("protocol versions '" + tools::printable(text) +
                                        "': each must be 1, 2 or 3, separated by commas");
        if (!versions.insert(static_cast<unsigned int>(item[0] - '0')).second)
            throw std::invalid_argument("protocol versions '" + tools::printable(text) +
                                        "' name version " + item + " twice");
        if (comma == std::string::npos) return versions;
        start = comma + 1;
    }
}

// Checks the form only: whether a serial port exists or a host answers is not tried here.
void check_device_uri(const std::string& uri) {
    // The record is large; it lives on the heap.
    auto parsed = std::make_unique<vrel_uri_t>();
    const std::string shown = tools::printable(uri);
    if (vrel_uri_parse(uri.c_str(), parsed.get()) != 0)
        throw std::invalid_argument("device URI '" + shown + "' does not parse");
    switch (get_device_type_from_uri(parsed->scheme)) {
        case VREL_DEVICE_TYPE_SERIAL:
            if (parsed->path[0] == '\0')
                throw std::invalid_argument("device URI '" + shown + "' names no serial port");
            return;
        case VREL_DEVICE_TYPE_UDP: {
            in_addr address{};
            // inet_pton accepts only a dotted IPv4 address and resolves nothing, so a host name is
            // refused here.
            if (inet_pton(AF_INET, parsed->host, &address) != 1 || parsed->port <= 0 ||
                parsed->port > 65535)
                throw std::invalid_argument("device URI '" + shown +
                                            "' needs udp://A.B.C.D:PORT with a port of 1 to 65535");
            // Requests would go to every host of a network, or to nobody.
            if (address.s_addr == htonl(INADDR_BROADCAST) || address.s_addr == htonl(INADDR_ANY))
                throw std::invalid_argument("device URI '" + shown +
                                            "' names no one device: 255.255.255.255 and "
                                            "0.0.0.0 are not a device's address");
            // The node's own port: requests would reach bridge clients' broadcasts, and
            // the server's own listener.
            if (parsed->port == quorl::QUORL_PORT)
                throw std::invalid_argument("device URI '" + shown + "' names port " +
                                            std::to_string(quorl::QUORL_PORT) +
                                            ", the server's own");
            return;
        }
        default:
            throw std::invalid_argument("device URI '" + shown +
                                        "' is neither a com: nor a udp: URI");
    }
}

OfferedDevice parse_device_assignment(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        throw std::invalid_argument("device '" + tools::printable(text) + "' must be ID=URI");
    // Splits at the first equals sign; any later one stays part of the URI. The identity is parsed
    // first, so its error is the one reported when both halves are wrong.
    OfferedDevice device{parse_device_id(text.substr(0, equals)), text.substr(equals + 1)};
    check_device_uri(device.uri);
    return device;
}

void add_device(Settings& settings, const OfferedDevice& device) {
    // Tested before the identity is recorded, so a device refused for number leaves the settings
    // unchanged.
    if (settings.devices.size() >= bridge_limits::LARGEST_ENUMERATION)
        throw std::invalid_argument("more than " +
                                    std::to_string(bridge_limits::LARGEST_ENUMERATION) +
                                    " devices: clients could not enumerate them");
    // The identity is compared in its full 24-digit form, so "1a" and "001A" count as the same
    // device.
    const std::string id = device_id_text(device.id);
    if (!settings.device_ids.insert(id).second)
        throw std::invalid_argument("device id " + id + " is given twice");
    settings.devices.push_back(device);
}

}  // namespace ovra
