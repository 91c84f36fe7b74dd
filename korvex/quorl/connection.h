// One link's state. Every object that stands for a link (the node's registered
// SuperConnection and the link thread's own copy) shares one LinkState; the last one
// closes the socket and wipes the keys.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <cryptopp/secblock.h>

#include "cipher.h"
#include "countable.h"
#include "keydb/user.h"
#include "net/socket.h"
#include "types.h"

namespace quorl {

class Quorl;

using request_id_t = std::array<uint8_t, REQUEST_ID_LENGTH>;
using reply_fn = std::function<void(std::vector<uint8_t>)>;

struct LinkState {
    std::shared_ptr<net::Socket> socket;
    CryptoPP::SecByteBlock send_key{AES_KEY_LENGTH}, recv_key{AES_KEY_LENGTH};
    CryptoPP::SecByteBlock send_iv{16}, recv_iv{16};
    GcmSealer sealer;  // keyed with send_key; guarded by send_mutex
    GcmOpener opener;  // keyed with recv_key; guarded by recv_mutex
    // Bytes received ahead of the frame being read, so that a frame usually takes one
    // receive call; guarded by recv_mutex.
    std::vector<uint8_t> inbox;
    std::size_t inbox_begin = 0, inbox_end = 0;
    std::mutex send_mutex, recv_mutex, callbacks_mutex;
    std::deque<uint8_t> receive_buffer;  // guarded by the node's link-table mutex
    std::map<request_id_t, std::pair<reply_fn, reply_fn>> callbacks;
    // The user the link was opened for: on the opening side its node's master, on the
    // accepting side the id the peer sent.
    user_id_t link_user{};
};

class Connection : public Countable {
public:
    Connection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id, bool opening);
    Connection(const Connection& other);
    Connection& operator=(const Connection&) = delete;
    ~Connection() override;

    // Frames (frames.cpp).
    void send_packet(link_pkt type, std::vector<uint8_t> data);
    void send_packet_ack(link_pkt type, std::vector<uint8_t>& data, reply_fn& on_success,
                         reply_fn& on_failure);
    Message recv_packet();
    // The pair stored for a request id, removed from the map; false when there is none.
    bool take_callbacks(const request_id_t& id, std::pair<reply_fn, reply_fn>& out);

    // The handshake (handshake.cpp).
    void initial_exchange(bcast_data_t bcast);

    // Receive buffer of buffered mode; the caller holds the node's link-table mutex.
    void buffer_write(std::vector<uint8_t> data);
    int buffer_read(uint8_t* buf, int size);
    std::size_t buffer_size() const;

    void callback_data(std::vector<uint8_t> data);
    uint32_t get_ip() const;
    void disconnect_self();

    conn_id_t conn_id() const { return id(); }
    bool is_opening() const { return opening_; }
    Quorl& node() const { return *node_; }
    const user_id_t& link_user() const { return state_->link_user; }

protected:
    Quorl* node_;
    std::shared_ptr<LinkState> state_;
    bool opening_;
};

// The object a node registers for a link. Construction runs the handshake; the link
// thread starts once the node has entered the link in its table, so an early end of the
// link always finds its table entry.
class SuperConnection : public Connection {
public:
    SuperConnection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id, bool opening,
                    bcast_data_t bcast);

    // Starts the detached link thread with its own copy of the link (threads.cpp).
    void start_link_thread();

private:
    bool thread_started_ = false;
};

}  // namespace quorl
