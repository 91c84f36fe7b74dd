// What a server offers and how: its devices, its key file and the protocol versions it
// answers, gathered from the command line and the configuration file.
#ifndef OVRA_SERVER_SETTINGS_H
#define OVRA_SERVER_SETTINGS_H

#include "dev_id.h"
#include "model.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ovra {

struct OfferedDevice {
    DevId id;
    std::string uri;  // empty for a simulated instrument
    bool simulated() const { return uri.empty(); }
};

struct Settings {
    std::vector<OfferedDevice> devices;  // in the order of enumeration
    std::set<std::string> device_ids;    // their 24 digits, so that add_device stays quick
    std::string key_file;                // empty: the built-in users
    std::set<unsigned int> versions{1, 2, 3};
    sim::Model model = sim::default_model();  // of every simulated instrument
    std::string http;                         // the status page's address; empty: none
    std::string http_token_file;              // empty: no token
    // Links at once for one user and in all (each costs two threads and a descriptor);
    // past them a client's link is refused with the bound named.
    size_t links_per_user = 64;
    size_t links = 512;
};

// Every failure is a std::invalid_argument whose text says what is wrong with what.

// Up to 24 hexadecimal digits, right-aligned: reserve (8), VID (4), PID (4), id (8).
DevId parse_device_id(const std::string& text);
// The 24 digits that name id, upper case.
std::string device_id_text(const DevId& id);
// "1,3": each of 1, 2 and 3 at most once.
std::set<unsigned int> parse_versions(const std::string& text);
// "ID=URI" with a com: or udp: URI.
OfferedDevice parse_device_assignment(const std::string& text);
// A com: or udp: URI that the device runtime can parse.
void check_device_uri(const std::string& uri);
// Adds device, refusing an identity that is already there.
void add_device(Settings& settings, const OfferedDevice& device);

}  // namespace ovra

#endif
