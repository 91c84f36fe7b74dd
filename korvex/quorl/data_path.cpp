// The application's side of a node: opening links, the link table, sending, and the
// delivery of received data by handler or receive buffer.
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "log_helper.h"
#include "net/socket_error.h"
#include "node_state.h"
#include "quorl.h"

namespace quorl {

std::unique_ptr<Countable> Quorl::reserve_connect_id() {
    // Called with the link-table mutex held. Bounded: the table cannot fill this space.
    for (int tries = 0; tries < 1 << 20; ++tries) {
        const auto id = static_cast<conn_id_t>(std::rand());
        if (id == conn_id_invalid || state_->links.count(id) != 0) continue;
        if (auto reserved = Countable::reserve_if_free(id)) return reserved;
    }
    throw std::runtime_error("no free link id");
}

conn_id_t Quorl::connect(std::string addr, std::string adapter) {
    {
        std::lock_guard<std::mutex> lock(state_->settings_mutex);
        state_->adapter = std::move(adapter);
    }
    QuorlState& st = *state_;
    std::unique_ptr<net::Socket> socket;
    const char* how = "udp";
    if (!addr.empty()) {
        how = "tcp";
        QUORL_LOG("connect", "using tcp to connect to " << addr);
        socket = std::make_unique<net::Socket>(net::Socket::Kind::tcp);
        try {
            socket->connect(addr, port_);
        } catch (const net::SocketError& e) {
            std::cerr << e.what() << std::endl;
            throw;
        }
        // Without this the handshake's small writes would wait on delayed acknowledgements.
        socket->set_keepalive_nodelay();
    }
    std::lock_guard<std::mutex> lock(st.links_mutex);
    try {
        const auto reserved = reserve_connect_id();
        const conn_id_t id = reserved->id();
        QUORL_LOG("connect", "creating connection for " << how << " init...");
        auto link = std::make_unique<SuperConnection>(*this, std::move(socket), id, true, bcast_data_t{});
        SuperConnection& entered = *(st.links[id] = std::move(link));
        try {
            entered.start_link_thread();
        } catch (...) {
            st.links.erase(id);
            throw;
        }
        return id;
    } catch (const std::exception& e) {
        QUORL_LOG("connect", "Error creating and/or initializing connection in connect() over " << how);
        QUORL_LOG("connect", e.what());
        return conn_id_invalid;
    }
}

void Quorl::with_link(conn_id_t id, const char* missing, const std::function<void(SuperConnection&)>& fn) {
    std::lock_guard<std::mutex> lock(state_->links_mutex);
    auto it = state_->links.find(id);
    if (it == state_->links.end()) throw std::runtime_error(missing);
    fn(*it->second);
}

void Quorl::send_data(conn_id_t id, std::vector<uint8_t> data) {
    with_link(id, "Error in send_data", [&](SuperConnection& link) {
        if (log_enabled()) {
            QUORL_LOG("send_data", "sending " << data.size() << " raw bytes...");
            QUORL_LOG("send_data", "bytes =  " << hex_encode(data));
        }
        link.send_packet(pkt_data, std::move(data));
        QUORL_LOG("send_data", "data sent");
    });
}

int Quorl::read(conn_id_t id, uint8_t* buf, int size) {
    std::lock_guard<std::mutex> lock(state_->links_mutex);
    auto it = state_->links.find(id);
    return it == state_->links.end() ? -1 : it->second->buffer_read(buf, size);
}

int Quorl::get_data_size(conn_id_t id) {
    std::lock_guard<std::mutex> lock(state_->links_mutex);
    auto it = state_->links.find(id);
    return it == state_->links.end() ? -1 : static_cast<int>(it->second->buffer_size());
}

void Quorl::set_handler(data_handler_t handler) {
    if (!buffered_) state_->handler = handler;
}

void Quorl::set_discnotify(disc_notifier_t notifier) {
    if (!buffered_) state_->notifier = notifier;
}

void Quorl::disconnect(conn_id_t id) {
    delete_connection(id);
    callback_disc(id);
}

void Quorl::add_connection(conn_id_t id, SuperConnection* link) {
    std::unique_ptr<SuperConnection> owned(link);
    std::lock_guard<std::mutex> lock(state_->links_mutex);
    auto& slot = state_->links[id];
    slot = std::move(owned);
    try {
        slot->start_link_thread();
    } catch (...) {
        state_->links.erase(id);
        throw;
    }
}

void Quorl::delete_connection(conn_id_t id) {
    std::lock_guard<std::mutex> lock(state_->links_mutex);
    state_->links.erase(id);
}

std::list<conn_id_t> Quorl::list_connections() {
    std::lock_guard<std::mutex> lock(state_->links_mutex);
    std::list<conn_id_t> ids;
    for (const auto& entry : state_->links) ids.push_back(entry.first);
    return ids;
}

void Quorl::callback_data(conn_id_t id, std::vector<uint8_t> data) {
    if (buffered_) {
        std::lock_guard<std::mutex> lock(state_->links_mutex);
        auto it = state_->links.find(id);
        if (it != state_->links.end()) it->second->buffer_write(std::move(data));
        return;
    }
    if (const data_handler_t handler = state_->handler) handler(id, std::move(data));
}

void Quorl::callback_disc(conn_id_t id) {
    if (const disc_notifier_t notifier = state_->notifier) notifier(id);
}

uint32_t Quorl::get_ip(conn_id_t id) {
    std::lock_guard<std::mutex> lock(state_->links_mutex);
    auto it = state_->links.find(id);
    return it == state_->links.end() ? 0xFFFFFFFFu : it->second->get_ip();
}

}  // namespace quorl
