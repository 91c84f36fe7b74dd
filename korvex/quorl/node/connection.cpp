#include "node/connection.h"

#include <stdexcept>

#include "link/frame_channel.h"
#include "link/handshake.h"
#include "debug_line.h"
#include "quorl.h"
#include "node/node_state.h"
#include "node/receive_buffer.h"

namespace quorl {

struct Connection::Shared {
    std::unique_ptr<net::Socket> socket;    // until the handshake takes it
    std::unique_ptr<FrameChannel> channel;  // from the end of the handshake on
    PendingRequests requests;
    ReceiveBuffer received;
    user_id_t user{};
    bool ended = false;           // under the link's Countable mutex
    bool finish_pending = false;  // the link thread takes the peer's init finish first
    bool calls = false;           // set once, as the link is made
    std::mutex reader_turn;
    std::unique_ptr<net::ReadWait> between_calls;  // links that take calls
    std::shared_ptr<void> place;  // under the node's link bounds, while the link lives

    FrameChannel& keyed() {
        if (!channel) throw std::logic_error("link used before its handshake");
        return *channel;
    }
};

Connection::Connection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id, bool opening)
    : Countable(id), node_(&node), shared_(std::make_shared<Shared>()), opening_(opening) {
    shared_->socket = std::move(socket);
    shared_->calls = NodeInternals::calls(node);
}

Connection::Connection(const Connection& other)
    : Countable(other), node_(other.node_), shared_(other.shared_), opening_(other.opening_) {}

namespace {

void shut_down(FrameChannel& channel, const char* where) {
    std::string error;
    if (!channel.socket().shutdown_both(error))
        QUORL_LOGD(where,
                   "Socket shutdown failed for reason %s. Likely the other side closed "
                   "connection first.",
                   error.c_str());
}

}  // namespace

Connection::~Connection() {
    std::lock_guard<std::mutex> lock(mutex());
    if (count() >= 2 && shared_->channel && !shared_->ended)
        shut_down(*shared_->channel, "~Connection");
}

void Connection::end() {
    std::lock_guard<std::mutex> lock(mutex());
    if (!shared_->channel || shared_->ended) return;
    shared_->ended = true;
    shut_down(*shared_->channel, "~Connection");
}

void Connection::initial_exchange(bcast_data_t bcast) {
    const HandshakeNode party = handshake_node(*node_);
    KeyedChannel keyed = opening_ ? open_handshake(std::move(shared_->socket), party)
                                  : accept_handshake(std::move(shared_->socket), bcast, party);
    shared_->channel = std::move(keyed.channel);
    if (NodeInternals::stamps(*node_)) shared_->channel->stamp_receives();
    if (shared_->calls)
        shared_->between_calls = std::make_unique<net::ReadWait>(shared_->channel->socket());
    shared_->user = keyed.user;
    shared_->finish_pending = keyed.finish_pending;
    shared_->place = std::move(keyed.place);
}

void Connection::complete_handshake() {
    if (!shared_->finish_pending) return;
    shared_->finish_pending = false;
    finish_open_handshake(shared_->keyed());
}

void Connection::send_packet(link_pkt type, std::vector<uint8_t> data) {
    shared_->keyed().send(type, data);
}

void Connection::send_packet_ack(link_pkt type, std::vector<uint8_t>& data, reply_fn& on_success,
                                 reply_fn& on_failure) {
    const request_id_t rid = shared_->requests.add(on_success, on_failure);
    data.insert(data.end(), rid.begin(), rid.end());
    send_packet(type, data);
}

Message Connection::recv_packet() {
    return shared_->keyed().receive();
}

bool Connection::takes_calls() const {
    return shared_->calls;
}

std::unique_lock<std::mutex> Connection::reader_turn() {
    return std::unique_lock<std::mutex>(shared_->reader_turn);
}

bool Connection::wait_for_frame(int ms) {
    return shared_->keyed().wait_for_frame(ms);
}

void Connection::wait_between_calls() {
    if (!shared_->keyed().holds_read_ahead()) shared_->between_calls->wait();
}

void Connection::wake_between_calls_on_bytes(bool wanted) {
    shared_->between_calls->want_bytes(wanted);
}

bool Connection::holds_read_ahead() {
    return shared_->keyed().holds_read_ahead();
}

std::optional<Message> Connection::recv_packet_by(std::chrono::steady_clock::time_point deadline) {
    return shared_->keyed().receive_by(deadline);
}

bool Connection::take_callbacks(const request_id_t& id, std::pair<reply_fn, reply_fn>& out) {
    return shared_->requests.take(id, out);
}

void Connection::buffer_write(std::vector<uint8_t> data) {
    shared_->received.write(data);
}
int Connection::buffer_read(uint8_t* buf, int size) {
    return shared_->received.read(buf, size);
}
std::size_t Connection::buffer_size() const {
    return shared_->received.size();
}

void Connection::callback_data(std::vector<uint8_t> data) {
    FrameChannel& channel = shared_->keyed();
    if (channel.socket().stamps_receives())
        node_->callback_data(id(), std::move(data), channel.frame_received_at());
    else
        node_->callback_data(id(), std::move(data));
}

uint32_t Connection::get_ip() const {
    return shared_->channel ? shared_->channel->socket().peer_ipv4() : 0xFFFFFFFFu;
}

void Connection::disconnect_self() {
    node_->disconnect(id());
}

const user_id_t& Connection::link_user() const {
    return shared_->user;
}

LinkVersion Connection::link_version() const {
    return shared_->channel ? shared_->channel->version() : LinkVersion::described;
}

SuperConnection::SuperConnection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id,
                                 bool opening, bcast_data_t bcast)
    : Connection(node, std::move(socket), id, opening) {
    initial_exchange(std::move(bcast));
}

}  // namespace quorl
