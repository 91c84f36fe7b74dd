// The handshake: the opening side names its master user and a random IV in the clear,
// then four encrypted packets prove that both ends hold that user's key.
#include <cstring>
#include <stdexcept>
#include <string>

#include <cryptopp/osrng.h>

#include "connection.h"
#include "log_helper.h"
#include "net/socket_error.h"
#include "quorl.h"

namespace quorl {

namespace {

constexpr std::size_t AUTH_LENGTH = AUTH_DATA_LENGTH + 16;

void set_key(LinkState& s, const aes_key_t& key) {
    s.send_key.Assign(key.data(), key.size());
    s.recv_key.Assign(key.data(), key.size());
    s.sealer.set_key(s.send_key);
    s.opener.set_key(s.recv_key);
}

// Both directions start from the same key and IV, so a peer that knew no key could
// reflect our own frames back; each side therefore accepts only the type it expects.
void expect(Connection& link, link_pkt type) {
    const Message m = link.recv_packet();
    if (m.type != type)
        throw std::runtime_error("unexpected packet type " + std::to_string(m.type) + " in handshake");
}

std::vector<uint8_t> name_bytes(const Quorl& node) {
    const std::string name = node.get_nodename();
    return {name.begin(), name.end()};
}

// The broadcast way: announce ourselves on UDP and take the first server that connects back.
std::unique_ptr<net::Socket> wait_for_broadcast_reply(int port, const uint8_t* auth) {
    net::Socket listener(net::Socket::Kind::tcp);
    listener.set_reuseaddr();
    listener.bind("", port);
    listener.listen(5);
    {
        net::Socket udp(net::Socket::Kind::udp);
        udp.set_broadcast();
        try {
            udp.send_to("255.255.255.255", port, auth, AUTH_LENGTH);
        } catch (const net::SocketError&) {
            throw std::runtime_error("Error establishing connection.");
        }
    }
    if (!listener.wait_readable(HANDSHAKE_TIMEOUT_MS))
        throw std::runtime_error("Timeout waiting for broadcast reply.");
    return std::make_unique<net::Socket>(listener.accept());
}

}  // namespace

void Connection::initial_exchange(bcast_data_t bcast) {
    LinkState& s = *state_;
    if (opening_) {
        CryptoPP::AutoSeededRandomPool rng;
        rng.GenerateBlock(s.send_iv, s.send_iv.size());
        s.recv_iv = s.send_iv;
        const user_t master = node_->get_master();
        set_key(s, master.key);
        s.link_user = master.uid;

        uint8_t auth[AUTH_LENGTH];
        std::memcpy(auth, master.uid.data(), AUTH_DATA_LENGTH);
        std::memcpy(auth + AUTH_DATA_LENGTH, s.send_iv.data(), 16);
        if (s.socket) {
            s.socket->set_receive_timeout(HANDSHAKE_TIMEOUT_MS);
            s.socket->send(auth, AUTH_DATA_LENGTH);
            s.socket->send(auth + AUTH_DATA_LENGTH, 16);
        } else {
            s.socket = wait_for_broadcast_reply(node_->port(), auth);
            s.socket->set_keepalive_nodelay();
            s.socket->set_receive_timeout(HANDSHAKE_TIMEOUT_MS);
        }
        send_packet(pkt_init_request, name_bytes(*node_));
        expect(*this, pkt_init_reply);
        send_packet(pkt_init_finish, {});
        expect(*this, pkt_init_finish);
    } else {
        uint8_t auth[AUTH_LENGTH];
        if (s.socket) {
            s.socket->set_receive_timeout(HANDSHAKE_TIMEOUT_MS);
            if (!s.socket->receive_all(auth, AUTH_DATA_LENGTH)) throw std::runtime_error("Error receiving packet.");
        } else {
            if (bcast.data.size() < AUTH_LENGTH) throw std::runtime_error("broadcast too short");
            std::memcpy(auth, bcast.data.data(), AUTH_LENGTH);
        }
        std::memcpy(s.link_user.data(), auth, AUTH_DATA_LENGTH);
        set_key(s, node_->key_by_uid(s.link_user));
        if (s.socket) {
            if (!s.socket->receive_all(auth + AUTH_DATA_LENGTH, 16)) throw std::runtime_error("Error receiving packet.");
        }
        s.recv_iv.Assign(auth + AUTH_DATA_LENGTH, 16);
        s.send_iv = s.recv_iv;
        if (!s.socket) {
            s.socket = std::make_shared<net::Socket>(net::Socket::Kind::tcp);
            QUORL_LOG("initial_exchange", "Connecting to " << bcast.addr);
            try {
                s.socket->connect(bcast.addr, node_->port(), HANDSHAKE_TIMEOUT_MS);
            } catch (const net::SocketError&) {
                QUORL_LOG("initial_exchange", "Connect fail");
                throw;
            }
            QUORL_LOG("initial_exchange", "Connect ok");
            s.socket->set_keepalive_nodelay();
            s.socket->set_receive_timeout(HANDSHAKE_TIMEOUT_MS);
        }
        expect(*this, pkt_init_request);
        send_packet(pkt_init_reply, name_bytes(*node_));
        expect(*this, pkt_init_finish);
        send_packet(pkt_init_finish, {});
    }
    // From here on a link may stay quiet for as long as its users like.
    s.socket->set_receive_timeout(0);
}

}  // namespace quorl
