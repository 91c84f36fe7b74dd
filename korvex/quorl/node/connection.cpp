#include "node/connection.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "link/frame_channel.h"
#include "link/handshake.h"
#include "debug_line.h"
#include "quorl.h"
#include "node/node_state.h"

namespace quorl {

struct Connection::Parts {
    std::unique_ptr<net::Socket> socket;    // until the handshake takes it
    std::unique_ptr<FrameChannel> channel;  // from the end of the handshake on
    PendingRequests requests;
    user_id_t user{};
    std::atomic<bool> ended{false};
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

Connection::Connection(Quorl& node, std::unique_ptr<net::Socket> socket, LinkIds::Held id,
                       bool opening)
    : node_(&node), id_(std::move(id)), parts_(std::make_unique<Parts>()), opening_(opening) {
    parts_->socket = std::move(socket);
    parts_->calls = NodeInternals::calls(node);
}

Connection::~Connection() = default;

void Connection::end() {
    // The channel is made in the handshake, before any other thread sees the link.
    if (!parts_->channel || parts_->ended.exchange(true)) return;
    std::string error;
    if (!parts_->channel->socket().shutdown_both(error))
        QUORL_LOGD("end",
                   "Socket shutdown failed for reason %s. Likely the other side closed "
                   "connection first.",
                   error.c_str());
}

void Connection::initial_exchange(bcast_data_t bcast) {
    const HandshakeNode party = handshake_node(*node_);
    KeyedChannel keyed = opening_ ? open_handshake(std::move(parts_->socket), party)
                                  : accept_handshake(std::move(parts_->socket), bcast, party);
    parts_->channel = std::move(keyed.channel);
    if (NodeInternals::stamps(*node_)) parts_->channel->stamp_receives();
    if (parts_->calls)
        parts_->between_calls = std::make_unique<net::ReadWait>(parts_->channel->socket());
    parts_->user = keyed.user;
    parts_->finish_pending = keyed.finish_pending;
    parts_->place = std::move(keyed.place);
}

void Connection::complete_handshake() {
    if (!parts_->finish_pending) return;
    parts_->finish_pending = false;
    finish_open_handshake(parts_->keyed());
}

void Connection::send_packet(link_pkt type, std::vector<uint8_t> data) {
    parts_->keyed().send(type, data);
}

void Connection::send_packet_ack(link_pkt type, std::vector<uint8_t>& data, reply_fn& on_success,
                                 reply_fn& on_failure) {
    const request_id_t rid = parts_->requests.add(on_success, on_failure);
    data.insert(data.end(), rid.begin(), rid.end());
    send_packet(type, data);
}

Message Connection::recv_packet() {
    return parts_->keyed().receive();
}

bool Connection::takes_calls() const {
    return parts_->calls;
}

std::unique_lock<std::mutex> Connection::reader_turn() {
    return std::unique_lock<std::mutex>(parts_->reader_turn);
}

bool Connection::wait_for_frame(int ms) {
    return parts_->keyed().wait_for_frame(ms);
}

void Connection::wait_between_calls() {
    if (!parts_->keyed().holds_read_ahead()) parts_->between_calls->wait();
}

void Connection::wake_between_calls_on_bytes(bool wanted) {
    parts_->between_calls->want_bytes(wanted);
}

bool Connection::holds_read_ahead() {
    return parts_->keyed().holds_read_ahead();
}

std::optional<Message> Connection::recv_packet_by(std::chrono::steady_clock::time_point deadline) {
    return parts_->keyed().receive_by(deadline);
}

bool Connection::take_callbacks(const request_id_t& id, std::pair<reply_fn, reply_fn>& out) {
    return parts_->requests.take(id, out);
}

void Connection::callback_data(std::vector<uint8_t> data) {
    FrameChannel& channel = parts_->keyed();
    if (channel.socket().stamps_receives())
        node_->callback_data(conn_id(), std::move(data), channel.frame_received_at());
    else
        node_->callback_data(conn_id(), std::move(data));
}

uint32_t Connection::get_ip() const {
    return parts_->channel ? parts_->channel->socket().peer_ipv4() : 0xFFFFFFFFu;
}

void Connection::disconnect_self() {
    node_->disconnect(conn_id());
}

const user_id_t& Connection::link_user() const {
    return parts_->user;
}

LinkVersion Connection::link_version() const {
    return parts_->channel ? parts_->channel->version() : LinkVersion::described;
}

SuperConnection::SuperConnection(Quorl& node, std::unique_ptr<net::Socket> socket, LinkIds::Held id,
                                 bool opening, bcast_data_t bcast)
    : Connection(node, std::move(socket), std::move(id), opening) {
    initial_exchange(std::move(bcast));
}

}  // namespace quorl
