// One link. Every object that stands for a link (the node's registered SuperConnection
// and the link thread's own copy) shares its parts: the keyed frame channel
// (frame_channel.h), the requests waiting for replies (pending_requests.h) and the
// receive buffer of buffered mode (receive_buffer.h). The last holder closes the socket
// and wipes the keys.
#ifndef KORVEX_QUORL_CONNECTION_H
#define KORVEX_QUORL_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "node/countable.h"
#include "keydb/user.h"
#include "link/link_policy.h"
#include "net/socket.h"
#include "node/pending_requests.h"
#include "types.h"

namespace quorl {

class Quorl;

class Connection : public Countable {
public:
    // socket: connected or accepted, or none for a link made through a broadcast.
    Connection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id, bool opening);
    // Another holder of the same link.
    Connection(const Connection& other);
    Connection& operator=(const Connection&) = delete;
    // With another holder left, shuts the socket down so that its blocked receive returns.
    ~Connection() override;
    // Shuts the socket down now, whoever still holds the link: a blocked receive or send
    // returns with an error. Once only; the destructor then does nothing more.
    void end();

    // Runs the handshake of the link's side (handshake.h); throws on any failure.
    void initial_exchange(bcast_data_t bcast);
    // On the link thread, before its first receive: what is left of the handshake (the
    // opening side takes the peer's finish); throws on failure.
    void complete_handshake();

    // One packet each way; the frame channel's errors pass through.
    void send_packet(link_pkt type, std::vector<uint8_t> data);
    // Appends a fresh request id to data, registers the pair under it, then sends.
    void send_packet_ack(link_pkt type, std::vector<uint8_t>& data, reply_fn& on_success,
                         reply_fn& on_failure);
    Message recv_packet();
    // The pair stored for a request id, removed; false when there is none.
    bool take_callbacks(const request_id_t& id, std::pair<reply_fn, reply_fn>& out);

    // Receive buffer of buffered mode.
    void buffer_write(std::vector<uint8_t> data);
    int buffer_read(uint8_t* buf, int size);
    std::size_t buffer_size() const;

    void callback_data(std::vector<uint8_t> data);
    // Peer IPv4 address in network byte order; 0xFFFFFFFF when not IPv4 or not connected.
    uint32_t get_ip() const;
    void disconnect_self();

    conn_id_t conn_id() const { return id(); }
    bool is_opening() const { return opening_; }
    Quorl& node() const { return *node_; }
    // The user the link was opened for: on the opening side its node's master, on the
    // accepting side the id the peer sent.
    const user_id_t& link_user() const;
    // Which version the handshake made the link; described until the handshake is done.
    LinkVersion link_version() const;

protected:
    struct Shared;  // connection.cpp

    Quorl* node_;
    std::shared_ptr<Shared> shared_;
    bool opening_;
};

// The object a node registers for a link. Construction runs the handshake; the link
// thread starts once the node has entered the link in its table, so an early end of the
// link always finds its table entry.
class SuperConnection : public Connection {
public:
    SuperConnection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id, bool opening,
                    bcast_data_t bcast);

    // Starts the detached link thread with its own copy of the link (link_thread.cpp).
    void start_link_thread();

private:
    bool thread_started_ = false;
};

// The link thread's body: arg is the thread's own Connection, which it deletes at the end.
void socket_thread_function(void* arg);

}  // namespace quorl

#endif
