// Server::status_view: the statistics with the node's links and users, as the page shows
// them.
#include "server.h"

#include "printable.h"

#include <map>

namespace ovra {
namespace {

std::string dotted(uint32_t network_order) {
    // In network order the first octet has the lowest address, so reading the bytes in memory
    // order is right on any host.
    const auto* b = reinterpret_cast<const uint8_t*>(&network_order);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string hex(const quorl::user_id_t& uid) {
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : uid) text += std::string{digits[b >> 4], digits[b & 15]};
    return text;
}

}  // namespace

// The statistics are copied before the node is asked for its links, so the two can disagree about
// a link that came or went in between; the loop over the links allows for both cases.
StatusView Server::status_view() {
    StatusView view;
    if (stats_) view.stats = stats_->snapshot();
    view.admission = node_->admission_counts();
    view.versions = versions_;
    for (size_t i = 0; i < devices_.size(); ++i) {
        const DeviceEntry& entry = devices_.at(i);
        view.devices.push_back({device_id_text(entry.id), tools::printable(entry.label)});
    }
    // Without statistics the snapshot holds no devices. Default entries make both lists equally
    // long, which status_json relies on when it pairs them by index.
    view.stats.devices.resize(view.devices.size());
    std::map<quorl::user_id_t, std::string> names;
    for (const quorl::user_t& user : node_->list_users_local()) {
        names[user.uid] = user.name;
        view.users.push_back({tools::printable(user.name),
                              user.role == quorl::ROLE_MASTER ? "master" : "user",
                              key_fingerprint(user.key)});
    }
    for (const quorl::conn_id_t id : node_->list_connections()) {
        StatusView::Link link;
        link.id = id;
        const std::optional<quorl::user_id_t> user = node_->link_user(id);
        if (!user) continue;  // ended meanwhile
        const auto name = names.find(*user);
        // A user missing from the list just read is shown by the id in hexadecimal, so the link
        // can still be told apart.
        link.user = name != names.end() ? tools::printable(name->second) : hex(*user);
        link.address = dotted(node_->get_ip(id));
        const auto known = view.stats.links.find(id);
        // A link without a recorded request has no entry yet; it shows as begun at the snapshot's
        // time, with version 0.
        link.stats =
            known != view.stats.links.end() ? known->second : LinkStats{view.stats.now, 0, 0};
        view.links.push_back(link);
    }
    return view;
}

}  // namespace ovra
