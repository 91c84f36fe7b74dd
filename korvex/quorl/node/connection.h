// One link, held by shared ownership: by the node's link table while it is registered
// (link_table.h), by its link thread while that runs, and by a sender or a call while it
// sends or reads. Its parts: the keyed frame channel (frame_channel.h) and the requests
// waiting for replies (pending_requests.h). The last holder closes the socket, wipes the
// keys and then gives the link id back (link_ids.h).
#ifndef KORVEX_QUORL_CONNECTION_H
#define KORVEX_QUORL_CONNECTION_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "keydb/user.h"
#include "link/link_policy.h"
#include "net/socket.h"
#include "node/link_ids.h"
#include "node/pending_requests.h"
#include "quorl.h"
#include "types.h"

namespace quorl {

class Quorl;

class Connection {
public:
    // socket: connected or accepted, or none for a link made through a broadcast.
    Connection(Quorl& node, std::unique_ptr<net::Socket> socket, LinkIds::Held id, bool opening);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();
    // Shuts the socket down now, whoever still holds the link: a blocked receive or send
    // returns with an error. Once only. Whoever takes the link out of the table ends it.
    void end();

    // Runs the handshake of the link's side (handshake.h); throws on any failure.
    void initial_exchange(bcast_data_t bcast);
    // Before the first receive, by the link thread or (under the reader turn) a call:
    // what is left of the handshake (the opening side takes the peer's finish); throws on
    // failure.
    void complete_handshake();

    // One packet each way; the frame channel's errors pass through.
    void send_packet(link_pkt type, std::vector<uint8_t> data);
    // Appends a fresh request id to data, registers the pair under it, then sends.
    void send_packet_ack(link_pkt type, std::vector<uint8_t>& data, reply_fn& on_success,
                         reply_fn& on_failure);
    Message recv_packet();
    // Whether the link takes calls (Quorl::enable_calls, as the link was made).
    bool takes_calls() const;
    // The link's reader turn: a call, or the link thread of a link that takes calls,
    // holds it while it reads.
    std::unique_lock<std::mutex> reader_turn();
    // Waits until a frame's first bytes are there, ms at most (negative: for ever).
    bool wait_for_frame(int ms);
    // On a link that takes calls, the link thread's wait without the turn: for bytes
    // while no call runs, for the socket's end while one does (a call does not wake it).
    void wait_between_calls();
    // Under the reader turn: whether bytes wake wait_between_calls.
    void wake_between_calls_on_bytes(bool wanted);
    bool holds_read_ahead();
    // One frame whose waits end at deadline; nothing when none began by then.
    std::optional<Message> recv_packet_by(std::chrono::steady_clock::time_point deadline);
    // Sends data and reads up to the first data frame, under the reader turn
    // (link_thread.cpp).
    CallOutcome call(const std::vector<uint8_t>& data,
                     std::chrono::steady_clock::time_point deadline);
    // The pair stored for a request id, removed; false when there is none.
    bool take_callbacks(const request_id_t& id, std::pair<reply_fn, reply_fn>& out);

    // Data of the frame received last, to the node's handler with its receive time.
    void callback_data(std::vector<uint8_t> data);
    // Peer IPv4 address in network byte order; 0xFFFFFFFF when not IPv4 or not connected.
    uint32_t get_ip() const;
    void disconnect_self();

    conn_id_t conn_id() const { return id_.id(); }
    bool is_opening() const { return opening_; }
    Quorl& node() const { return *node_; }
    // The user the link was opened for: on the opening side its node's master, on the
    // accepting side the id the peer sent.
    const user_id_t& link_user() const;
    // Which version the handshake made the link; described until the handshake is done.
    LinkVersion link_version() const;

private:
    struct Parts;  // connection.cpp

    Quorl* node_;
    LinkIds::Held id_;  // given back after the parts: once the socket has closed
    std::unique_ptr<Parts> parts_;
    bool opening_;
};

// The object a node registers for a link. Construction runs the handshake; the link
// thread starts once the node has entered the link in its table, so an early end of the
// link always finds its table entry.
class SuperConnection : public Connection {
public:
    SuperConnection(Quorl& node, std::unique_ptr<net::Socket> socket, LinkIds::Held id,
                    bool opening, bcast_data_t bcast);
};

// Starts link's thread (link_thread.cpp), which holds the link until it ends; throws when
// no thread can start.
void start_link_thread(std::shared_ptr<Connection> link);

}  // namespace quorl

#endif
