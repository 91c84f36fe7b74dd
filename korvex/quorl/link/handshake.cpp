#include "link/handshake.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "debug_line.h"
#include "net/socket_error.h"
#include "node/node_state.h"
#include "quorl.h"
#include "admission/replay_cache.h"
#include "link/hardened_handshake.h"
#include "link/hardened_opening.h"
#include "link/secret_bytes.h"

namespace quorl {

namespace {

constexpr std::size_t AUTH_LENGTH = AUTH_DATA_LENGTH + IV_LENGTH;
// The function name its debug lines carry.
// kept: peers and users match this text
constexpr const char* LOG_NAME = "initial_exchange";

// Both directions start from the same key and IV, so a peer that knew no key could
// reflect our own frames back; each side therefore accepts only the type it expects. A
// server past its bounds on links says so (may_refuse) instead of answering.
void expect(FrameChannel& channel, link_pkt type, bool may_refuse = false) {
    const Message m = channel.receive();
    if (may_refuse && m.type == pkt_ack_failure)
        throw std::runtime_error("the server refused the link: " +
                                 std::string(m.data.begin(), m.data.end()));
    if (m.type != type)
        throw std::runtime_error("unexpected packet type " + std::to_string(m.type) +
                                 " in handshake");
}

// The server's answer to the opening. A server that cannot open our first frame (no such
// user, another key) closes the link: an end of the stream, or a reset when it closes with
// our bytes unread.
void expect_reply(FrameChannel& channel) {
    try {
        expect(channel, pkt_init_reply, true);
    } catch (const net::SocketError& e) {
        if (!net::is_connection_reset(e.code())) throw;
        throw KeyRefused();
    } catch (const EndOfStream&) {
        throw KeyRefused();
    }
}

std::vector<uint8_t> name_bytes(const HandshakeNode& node) {
    return {node.name.begin(), node.name.end()};
}

// The broadcast way: announce ourselves on UDP and take the first server that connects back.
std::unique_ptr<net::Socket> wait_for_broadcast_reply(int port, const uint8_t* auth,
                                                      std::size_t auth_length) {
    net::Socket listener(net::Socket::Kind::tcp);
    listener.set_reuseaddr();
    listener.bind("", port);
    listener.listen(5);
    {
        net::Socket udp(net::Socket::Kind::udp);
        udp.set_broadcast();
        try {
            udp.send_to("255.255.255.255", port, auth, auth_length);
        } catch (const net::SocketError&) {
            throw std::runtime_error("Error establishing connection.");
        }
    }
    if (!listener.wait_readable(HANDSHAKE_TIMEOUT_MS))
        throw std::runtime_error("Timeout waiting for broadcast reply.");
    return std::make_unique<net::Socket>(listener.accept());
}

std::unique_ptr<net::Socket> connect_back(const std::string& addr, int port) {
    auto socket = std::make_unique<net::Socket>(net::Socket::Kind::tcp);
    QUORL_LOGD(LOG_NAME, "Connecting to %s", addr.c_str());
    try {
        socket->connect(addr, port, HANDSHAKE_TIMEOUT_MS);
    } catch (const net::SocketError&) {
        QUORL_LOGD(LOG_NAME, "Connect fail");
        throw;
    }
    QUORL_LOGD(LOG_NAME, "Connect ok");
    socket->set_keepalive_nodelay();
    return socket;
}

// The whole handshake, however its bytes arrive, ends this long after the connection.
void start_deadline(net::Socket& socket) {
    socket.set_receive_deadline(net::Socket::clock::now() +
                                std::chrono::milliseconds(HANDSHAKE_TIMEOUT_MS));
}

// From here on a link may stay quiet for as long as its users like.
void lift_deadline(FrameChannel& channel) {
    channel.socket().set_receive_deadline(std::nullopt);
}

std::string dotted(uint32_t network_order) {
    const auto* b = reinterpret_cast<const uint8_t*>(&network_order);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// The described opening over TCP and by broadcast: the one every peer speaks.
KeyedChannel open_described(std::unique_ptr<net::Socket> socket, const HandshakeNode& node,
                            const user_t& master) {
    uint8_t auth[AUTH_LENGTH];
    SecretBytes iv(IV_LENGTH);
    node.random(iv.data(), iv.size());
    std::memcpy(auth, master.uid.data(), AUTH_DATA_LENGTH);
    std::memcpy(auth + AUTH_DATA_LENGTH, iv.data(), IV_LENGTH);
    // Over TCP the clear identity and the first frame leave in one write: the same bytes,
    // one segment instead of three.
    const bool tcp = socket != nullptr;
    if (tcp) {
        if (!socket->receive_deadline()) start_deadline(*socket);
    } else {
        socket = wait_for_broadcast_reply(node.port, auth, AUTH_LENGTH);
        socket->set_keepalive_nodelay();
        start_deadline(*socket);
    }
    auto channel = std::make_unique<FrameChannel>(std::move(socket), master.key, iv.data());
    channel->set_largest_body(node.largest_packet);
    channel->send(pkt_init_request, name_bytes(node), tcp ? auth : nullptr, tcp ? AUTH_LENGTH : 0);
    expect_reply(*channel);
    channel->send(pkt_init_finish, {});
    return KeyedChannel{std::move(channel), master.uid, true, nullptr};
}

// A new connection to peer (IPv4, network order), under the deadline of the handshake that
// it replaces.
std::unique_ptr<net::Socket> reconnect(uint32_t peer, net::Socket::clock::time_point deadline,
                                       int port) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - net::Socket::clock::now())
            .count();
    if (left <= 0) throw std::runtime_error("handshake deadline passed");
    auto fresh = std::make_unique<net::Socket>(net::Socket::Kind::tcp);
    fresh->connect(dotted(peer), port, static_cast<int>(left));
    fresh->set_keepalive_nodelay();
    fresh->set_receive_deadline(deadline);
    return fresh;
}

}  // namespace

std::string HandshakeNode::user_name(const user_id_t& uid) const {
    if (name_by_uid) {
        const std::string name = name_by_uid(uid);
        if (!name.empty()) return name;
    }
    return hex_encode(uid.data(), uid.size());
}

HandshakeNode handshake_node(Quorl& node) {
    HandshakeNode h;
    h.random = [&node](uint8_t* out, std::size_t n) { NodeInternals::random_block(node, out, n); };
    h.master = [&node] { return node.get_master(); };
    h.key_by_uid = [&node](const user_id_t& uid) { return node.key_by_uid(uid); };
    h.port = node.port();
    h.largest_packet = node.largest_packet();
    h.remember_opening = [&node](const user_id_t& user, const uint8_t* iv) {
        ReplayCache::iv_t opening;
        std::memcpy(opening.data(), iv, opening.size());
        return NodeInternals::openings(node).remember(user, opening);
    };
    h.admit_link = [&node](const user_id_t& user, std::string& why) {
        return NodeInternals::link_bounds(node).admit(user, why);
    };
    h.link_policy_by_uid = [&node](const user_id_t& uid) { return node.link_policy_by_uid(uid); };
    h.master_policy = node.master_link_policy();
    h.name_by_uid = [&node](const user_id_t& uid) {
        const user_vector_t found =
            node.list_users_local([&uid](user_t& user) { return user.uid == uid; });
        return found.empty() ? std::string() : found.front().name;
    };
    return h;
}

KeyedChannel open_handshake(std::unique_ptr<net::Socket> socket, const HandshakeNode& node) {
    const user_t master = node.master();
    const LinkPolicy policy = node.master_policy;
    if (!link_allowed(policy, LinkVersion::hardened))
        return open_described(std::move(socket), node, master);
    if (!socket) {
        if (policy != LinkPolicy::hardened) return open_described(nullptr, node, master);
        const std::vector<uint8_t> datagram = hardened_clear(master.uid);
        socket = wait_for_broadcast_reply(node.port, datagram.data(), datagram.size());
        socket->set_keepalive_nodelay();
        start_deadline(*socket);
        return open_hardened(std::move(socket), node, master, false);
    }
    start_deadline(*socket);
    const uint32_t peer = socket->peer_ipv4();
    const net::Socket::clock::time_point deadline = *socket->receive_deadline();
    try {
        return open_hardened(std::move(socket), node, master, true);
    } catch (const HardenedOpeningNotTaken& e) {
        // A hardened-only master goes no further: the peer's own policy refused it, or the
        // peer closed as one that knows no such user (or key) does.
        if (policy == LinkPolicy::hardened && e.by_policy())
            throw LinkPolicyRefusal(master.name, LinkPolicy::described);
        if (policy == LinkPolicy::hardened)
            throw KeyRefused(std::string(e.what()) + "; " +
                             LinkPolicyRefusal(master.name, LinkPolicy::hardened).what() +
                             ", so no described link was tried");
        QUORL_LOGD(LOG_NAME, "%s; opening a described link", e.what());
        return open_described(reconnect(peer, deadline, node.port), node, master);
    }
}

void finish_open_handshake(FrameChannel& channel) {
    expect(channel, pkt_init_finish);
    lift_deadline(channel);
}

std::shared_ptr<void> admit_link_or_refuse(FrameChannel& channel, const HandshakeNode& node,
                                           const user_id_t& user) {
    if (!node.admit_link) return nullptr;
    std::string why;
    std::shared_ptr<void> place = node.admit_link(user, why);
    if (!place) {
        channel.send(pkt_ack_failure, {why.begin(), why.end()});
        throw std::runtime_error("link refused: " + why);
    }
    return place;
}

void start_handshake_deadline(net::Socket& socket) {
    start_deadline(socket);
}

KeyedChannel accept_handshake(std::unique_ptr<net::Socket> socket, const bcast_data_t& bcast,
                              const HandshakeNode& node) {
    uint8_t auth[AUTH_LENGTH];
    bool hardened = false;
    if (socket) {
        if (!socket->receive_deadline()) start_deadline(*socket);
        // The mark's length first: a hardened opening goes on with the user id, a described
        // one with the rest of its user id. Neither is read further than it needs.
        if (!socket->receive_all(auth, HARDENED_MARK_LENGTH))
            throw std::runtime_error("Error receiving packet.");
        hardened = is_hardened_mark(auth);
        if (hardened) {
            if (!socket->receive_all(auth, AUTH_DATA_LENGTH))
                throw std::runtime_error("Error receiving packet.");
        } else if (!socket->receive_all(auth + HARDENED_MARK_LENGTH,
                                        AUTH_DATA_LENGTH - HARDENED_MARK_LENGTH)) {
            throw std::runtime_error("Error receiving packet.");
        }
    } else if (const std::optional<user_id_t> uid = hardened_datagram_user(bcast.data)) {
        hardened = true;
        std::memcpy(auth, uid->data(), AUTH_DATA_LENGTH);
    } else {
        if (bcast.data.size() < AUTH_LENGTH) throw std::runtime_error("broadcast too short");
        std::memcpy(auth, bcast.data.data(), AUTH_LENGTH);
    }
    user_id_t user;
    std::memcpy(user.data(), auth, AUTH_DATA_LENGTH);
    // An unknown user, or one who may not use this version, ends the handshake before
    // anything more is read.
    const aes_key_t key = node.key_by_uid(user);
    const LinkPolicy policy =
        node.link_policy_by_uid ? node.link_policy_by_uid(user) : LinkPolicy::described;
    if (!hardened && !link_allowed(policy, LinkVersion::described))
        throw LinkPolicyRefusal(node.user_name(user), policy);
    if (!socket) {
        socket = connect_back(bcast.addr, node.port);
        start_deadline(*socket);
    }
    if (hardened) return accept_hardened(std::move(socket), node, user, key, policy);
    if (bcast.data.empty() && !socket->receive_all(auth + AUTH_DATA_LENGTH, IV_LENGTH))
        throw std::runtime_error("Error receiving packet.");
    auto channel = std::make_unique<FrameChannel>(std::move(socket), key, auth + AUTH_DATA_LENGTH);
    channel->set_largest_body(node.largest_packet);
    expect(*channel, pkt_init_request);
    // Only an opening that proved the key is remembered, so nobody without one can push
    // honest openings out; a repeated one gets no answer at all.
    if (node.remember_opening && !node.remember_opening(user, auth + AUTH_DATA_LENGTH))
        throw std::runtime_error("repeated opening refused");
    std::shared_ptr<void> place = admit_link_or_refuse(*channel, node, user);
    channel->send(pkt_init_reply, name_bytes(node));
    expect(*channel, pkt_init_finish);
    channel->send(pkt_init_finish, {});
    lift_deadline(*channel);
    return KeyedChannel{std::move(channel), user, false, std::move(place)};
}

}  // namespace quorl
