// Everything the status page, /api/status and /metrics show, gathered at one moment:
// read only, and without any key.
#ifndef OVRA_SERVER_STATUS_VIEW_H
#define OVRA_SERVER_STATUS_VIEW_H

#include "server_stats.h"

#include "quorl.h"

#include <set>
#include <string>
#include <vector>

namespace ovra {

struct StatusView {
    struct Device {
        std::string id;     // 24 digits
        std::string label;  // the URI, or "simulated"
    };
    struct Link {
        quorl::conn_id_t id = 0;
        std::string user;     // its name, or the id's hex digits when the user has gone
        std::string address;  // dotted IPv4
        LinkStats stats;
    };
    struct User {
        std::string name;
        std::string role;         // "master" or "user"
        std::string fingerprint;  // of the key: SHA-256, first 8 bytes in hex
    };

    StatsSnapshot stats;
    quorl::AdmissionCounts admission;
    std::vector<Device> devices;
    std::vector<Link> links;
    std::vector<User> users;
    std::set<unsigned int> versions;
};

// "SHA256:" and the first 8 bytes of the key's SHA-256 in lower-case hex.
std::string key_fingerprint(const quorl::aes_key_t& key);

// The Prometheus text exposition format (version 0.0.4).
std::string metrics_text(const StatusView& view);
// The same as one JSON object, for the page.
std::string status_json(const StatusView& view);

}  // namespace ovra

#endif
