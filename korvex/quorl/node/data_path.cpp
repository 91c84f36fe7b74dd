// The application's side of a node: opening links, sending, closing, the node's view of
// its link table (link_table.h), and the delivery of received data to the handler.
#include <stdexcept>

#include "link/handshake.h"
#include "debug_line.h"
#include "node/node_state.h"
#include "quorl.h"

namespace quorl {

conn_id_t Quorl::connect(std::string addr, std::string adapter, ConnectFailure& failure) {
    failure = ConnectFailure::none;
    {
        std::lock_guard<std::mutex> lock(state_->settings_mutex);
        state_->adapter = std::move(adapter);
    }
    QuorlState& node_state = *state_;
    std::unique_ptr<net::Socket> socket;
    const char* transport = "udp";
    if (!addr.empty()) {
        transport = "tcp";
        QUORL_LOGD("connect", "using tcp to connect to %s", addr.c_str());
        socket = std::make_unique<net::Socket>(net::Socket::Kind::tcp);
        // Bounded like the handshake: a host that drops our packets would otherwise hold
        // the caller for the system's whole retry time (minutes). A refusal travels in the
        // exception's text alone: the caller decides whether and where a person sees it.
        socket->connect(addr, port_, HANDSHAKE_TIMEOUT_MS);
        // Without this the handshake's small writes would wait on delayed acknowledgements.
        socket->set_keepalive_nodelay();
    }
    try {
        LinkIds::Held reserved = node_state.links.reserve_id(LinkTable::id_kind::connect);
        const conn_id_t id = reserved.id();
        QUORL_LOGD("connect", "creating connection for %s init...", transport);
        // The handshake runs without the table lock, so other links and other connects go on
        // meanwhile; the reserved id is taken by no one else. Broadcast handshakes listen on
        // the node's port and so still take turns.
        std::unique_lock<std::mutex> broadcast_turn(node_state.broadcast_mutex, std::defer_lock);
        if (!socket) broadcast_turn.lock();
        auto link = std::make_unique<SuperConnection>(*this, std::move(socket), std::move(reserved),
                                                      true, bcast_data_t{});
        if (broadcast_turn.owns_lock()) broadcast_turn.unlock();
        node_state.links.enter(id, std::move(link));
        return id;
    } catch (const LinkPolicyRefusal& e) {
        QUORL_LOGD("connect", "%s", e.what());
        throw;  // the caller's one-line cause
    } catch (const std::exception& e) {
        failure = dynamic_cast<const KeyRefused*>(&e) != nullptr ? ConnectFailure::key_refused
                                                                 : ConnectFailure::other;
        QUORL_LOGD("connect", "Error creating and/or initializing connection in connect() over %s",
                   transport);
        QUORL_LOGD("connect", "%s", e.what());
        return conn_id_invalid;
    }
}

void Quorl::send_data(conn_id_t id, std::vector<uint8_t> data) {
    // Only the lookup takes the table lock; the frame goes out under the link's own send
    // lock, so links send in parallel and one whose peer stops reading blocks only itself.
    const std::shared_ptr<SuperConnection> link = state_->links.share(id);
    if (!link) throw std::runtime_error("Error in send_data");
    QUORL_LOGD("send_data", "sending %lu raw bytes...", static_cast<unsigned long>(data.size()));
    // kept: peers and users match this text
    QUORL_LOGD("send_data", "bytes =  %s", hex_encode(data).c_str());
    link->send_packet(pkt_data, std::move(data));
    QUORL_LOGD("send_data", "data sent");
}

void Quorl::enable_calls() {
    state_->calls = true;
}

CallOutcome Quorl::call(conn_id_t id, const std::vector<uint8_t>& data,
                        std::chrono::steady_clock::time_point deadline) {
    // The shared holder keeps the link whole while the call reads, even once it is removed.
    const std::shared_ptr<SuperConnection> link = state_->links.share(id);
    if (!link) return CallOutcome{};
    return link->call(data, deadline);
}

void Quorl::set_timed_handler(timed_data_handler_t handler) {
    state_->timed_handler = handler;
}

void Quorl::set_discnotify(disc_notifier_t notifier) {
    state_->notifier = notifier;
}

void Quorl::disconnect(conn_id_t id) {
    delete_connection(id);
    callback_disc(id);
}

void Quorl::add_connection(conn_id_t id, SuperConnection* link) {
    state_->links.enter(id, std::unique_ptr<SuperConnection>(link));
}

void Quorl::delete_connection(conn_id_t id) {
    state_->links.erase(id);
}

std::list<conn_id_t> Quorl::list_connections() {
    const auto lock = state_->links.lock();
    return state_->links.ids(lock);
}

void Quorl::callback_data(conn_id_t id, std::vector<uint8_t> data) {
    // The clock is read only for a handler.
    if (const timed_data_handler_t handler = state_->timed_handler)
        handler(id, std::move(data), std::chrono::steady_clock::now());
}

void Quorl::callback_data(conn_id_t id, std::vector<uint8_t> data,
                          std::chrono::steady_clock::time_point received) {
    if (const timed_data_handler_t handler = state_->timed_handler)
        handler(id, std::move(data), received);
}

void Quorl::callback_disc(conn_id_t id) {
    if (const disc_notifier_t notifier = state_->notifier) notifier(id);
}

uint32_t Quorl::get_ip(conn_id_t id) {
    const auto lock = state_->links.lock();
    SuperConnection* link = state_->links.find(lock, id);
    return link == nullptr ? 0xFFFFFFFFu : link->get_ip();
}

LinkVersion Quorl::link_version(conn_id_t id) {
    const auto lock = state_->links.lock();
    SuperConnection* link = state_->links.find(lock, id);
    if (link == nullptr) throw std::out_of_range("no link " + std::to_string(id));
    return link->link_version();
}

AdmissionCounts Quorl::admission_counts() const {
    std::lock_guard<std::mutex> lock(state_->admission_mutex);
    return state_->admission;
}

std::optional<user_id_t> Quorl::link_user(conn_id_t id) {
    const auto lock = state_->links.lock();
    SuperConnection* link = state_->links.find(lock, id);
    if (link == nullptr) return std::nullopt;
    return link->link_user();
}

}  // namespace quorl
