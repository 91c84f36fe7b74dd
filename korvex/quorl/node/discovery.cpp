// Finding every server on the segment: the connect-backs of one broadcast name the servers
// and are then closed before any frame is sent on them.
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>

#include "link/frame_channel.h"
#include "debug_line.h"
#include "net/socket.h"
#include "net/socket_error.h"
#include "node/node_state.h"
#include "quorl.h"

namespace quorl {

std::vector<std::string> Quorl::find_servers(int window_ms) {
    uint8_t auth[AUTH_DATA_LENGTH + IV_LENGTH];
    const user_t master = get_master();
    std::memcpy(auth, master.uid.data(), AUTH_DATA_LENGTH);
    NodeInternals::random_block(*this, auth + AUTH_DATA_LENGTH, IV_LENGTH);

    // Broadcast handshakes listen on the same port.
    std::lock_guard<std::mutex> turn(state_->broadcast_mutex);
    net::Socket listener(net::Socket::Kind::tcp);
    listener.set_reuseaddr();
    listener.bind("", port_);
    // Hundreds of servers connect back within milliseconds of each other.
    listener.listen(net::max_backlog());
    {
        net::Socket udp(net::Socket::Kind::udp);
        udp.set_broadcast();
        try {
            udp.send_to("255.255.255.255", port_, auth, sizeof auth);
        } catch (const net::SocketError&) {
            throw std::runtime_error("Error establishing connection.");
        }
    }
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(window_ms);
    std::set<uint32_t> seen;
    std::vector<std::string> servers;
    for (;;) {
        // Rounded up: the window lasts at least as long as asked.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !listener.wait_readable(static_cast<int>(left))) break;
        uint32_t address = 0;
        try {
            net::Socket peer = listener.accept();
            address = peer.peer_ipv4();
        } catch (const net::SocketError& e) {
            QUORL_LOGD("find_servers", "%s", e.what());
            continue;  // a connection that went before it was taken
        }
        if (address == 0xFFFFFFFFu || !seen.insert(address).second) continue;
        servers.push_back(net::dotted(address));
    }
    QUORL_LOGD("find_servers", "%lu servers connected back",
               static_cast<unsigned long>(servers.size()));
    return servers;
}

}  // namespace quorl
