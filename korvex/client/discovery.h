// Every network device server on the broadcast segment, with its protocol version and its
// devices. The C API's enumeration with an empty host reaches one server only (the first
// that connects back); this finds all that connect back within a window, then asks each
// over a link of its own, so every URI names its server's address.
#ifndef KORVEX_CLIENT_DISCOVERY_H
#define KORVEX_CLIENT_DISCOVERY_H

#include <string>
#include <vector>

struct Korvex_found_server {
    std::string address;  // dotted IPv4
    // KORVEX_OK, or the code of the version query or the enumeration that failed.
    unsigned int code = 0;
    unsigned int protocol_version = 0;  // the highest it speaks; 0 when not known
    std::vector<std::string> uris;      // "ovra://ADDRESS/DIGITS", in the server's order
};

// The URIs of an enumeration list (korvex_enumerate_adapter_devices), at most count.
std::vector<std::string> korvex_list_uris(const char* list, unsigned int count);

class Korvex_discovery {
public:
    static constexpr unsigned int DEFAULT_WINDOW_MS = 1000;
    // Servers asked at once after the window.
    static constexpr unsigned int PARALLEL_QUERIES = 16;

    // Servers by address in numeric order. code: KORVEX_OK, KORVEX_ERR_NETWORK_INIT when
    // the node cannot be made, KORVEX_ERR_CONNECTION_SETTING when the broadcast cannot be
    // sent or the port is taken. Enumeration starts from the
    // base protocol version (korvex_set_base_protocol_version), as the C API's does.
    static std::vector<Korvex_found_server> find(unsigned int window_ms, unsigned int& code);
};

#endif
