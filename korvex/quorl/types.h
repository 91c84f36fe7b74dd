// Types shared by every part of the node network's links.
#ifndef KORVEX_QUORL_TYPES_H
#define KORVEX_QUORL_TYPES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {

using conn_id_t = uint32_t;
constexpr conn_id_t conn_id_invalid = 0;

// Packet types; one byte on the wire.
enum link_pkt : uint8_t {
    pkt_data = 0,
    pkt_init_request = 1,
    pkt_init_reply = 2,
    pkt_init_finish = 3,
    pkt_ack_success = 4,
    pkt_ack_failure = 5,
    pkt_add_user = 6,
    pkt_del_user = 7,
    pkt_change_key = 8,
    pkt_list_users = 9,
    pkt_set_master = 10,
    // Ours only: a peer that knows no link policies answers it as a request without a handler.
    pkt_set_link = 11,
    pkt_close = 254,
};

struct Message {
    link_pkt type = pkt_data;
    std::vector<uint8_t> data;
};

// What a server knows of a broadcast it answers; both empty for a TCP link.
struct bcast_data_t {
    std::vector<uint8_t> data;
    std::string addr;
};

constexpr int QUORL_PORT = 49150;
// Bytes of a request id at the end of request and reply bodies.
constexpr std::size_t REQUEST_ID_LENGTH = 16;
// The longest a whole handshake may take from its connection, on both sides, and the
// broadcast wait.
constexpr int HANDSHAKE_TIMEOUT_MS = 5000;

}  // namespace quorl

#endif
