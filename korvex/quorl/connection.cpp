#include "connection.h"

#include <algorithm>

#include "log_helper.h"
#include "quorl.h"

namespace quorl {

Connection::Connection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id, bool opening)
    : Countable(id), node_(&node), state_(std::make_shared<LinkState>()), opening_(opening) {
    state_->socket = std::move(socket);
}

Connection::Connection(const Connection& other)
    : Countable(other), node_(other.node_), state_(other.state_), opening_(other.opening_) {}

Connection::~Connection() {
    std::lock_guard<std::mutex> lock(mutex());
    // Another holder still reads the socket: wake it. The last holder's LinkState closes
    // the socket and wipes the keys as it goes.
    if (count() >= 2 && state_->socket) {
        std::string error;
        if (!state_->socket->shutdown_both(error))
            QUORL_LOG("~Connection", "Socket shutdown failed for reason "
                                         << error << ". Likely the other side closed connection first.");
    }
}

void Connection::buffer_write(std::vector<uint8_t> data) {
    state_->receive_buffer.insert(state_->receive_buffer.end(), data.begin(), data.end());
}

int Connection::buffer_read(uint8_t* buf, int size) {
    auto& queue = state_->receive_buffer;
    const std::size_t n = std::min(queue.size(), static_cast<std::size_t>(std::max(size, 0)));
    std::copy_n(queue.begin(), n, buf);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

std::size_t Connection::buffer_size() const { return state_->receive_buffer.size(); }

void Connection::callback_data(std::vector<uint8_t> data) { node_->callback_data(id(), std::move(data)); }

uint32_t Connection::get_ip() const { return state_->socket ? state_->socket->peer_ipv4() : 0xFFFFFFFFu; }

void Connection::disconnect_self() { node_->disconnect(id()); }

SuperConnection::SuperConnection(Quorl& node, std::unique_ptr<net::Socket> socket, conn_id_t id,
                                 bool opening, bcast_data_t bcast)
    : Connection(node, std::move(socket), id, opening) {
    // If this throws, the Connection base is still destroyed, which gives back its count for the
    // id.
    initial_exchange(std::move(bcast));
}

}  // namespace quorl
