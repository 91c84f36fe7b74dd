/*
 * Runs the two ends of the hardened handshake on a connected socket and hands back a KeyedChannel.
 * Both ends derive the same psk and prologue from the user's key and id, so their NnHandshake
 * objects agree only when key and id do. After the two handshake messages, transport_channel
 * splits the handshake into one cipher state per direction and takes over the socket. The opening
 * side then sends pkt_init_finish as the first sealed record, and the accepting side waits for it
 * before it admits the link. The socket's receive deadline is lifted last on both sides.
 */
#include "link/hardened_handshake.h"

#include "link/hardened_frames.h"
#include "link/hardened_opening.h"
#include "link/noise/nn_handshake.h"
#include "net/socket.h"
#include "net/socket_error.h"

namespace quorl {

namespace {

// Both sides draw a new private key per handshake. If both repeated theirs, the same transport
// keys would come back with their nonces starting over.
SecretBytes fresh_ephemeral(const HandshakeNode& node) {
    SecretBytes e(noise::DH_LENGTH);
    node.random(e.data(), e.size());
    return e;
}

std::vector<uint8_t> name_bytes(const HandshakeNode& node) {
    return {node.name.begin(), node.name.end()};
}

// One handshake message; an empty vector when the peer closed before its first byte.
std::vector<uint8_t> receive_message(net::Socket& socket) {
    uint8_t prefix[NOISE_LENGTH_PREFIX];
    if (!socket.receive_all(prefix, sizeof prefix)) return {};
    const std::optional<std::size_t> n = handshake_message_length(prefix);
    // Checked before the allocation below. The length is not authenticated yet, but two bytes
    // cannot ask for more than 65535.
    if (!n) throw std::runtime_error("hardened handshake: message of impossible length");
    std::vector<uint8_t> message(*n);
    // A close here comes after the prefix, so it is a broken message and not an unanswered
    // opening.
    if (!socket.receive_all(message.data(), message.size()))
        throw std::runtime_error("Error receiving packet.");
    return message;
}

std::unique_ptr<FrameChannel> transport_channel(std::unique_ptr<net::Socket> socket,
                                                noise::NnHandshake& handshake,
                                                const HandshakeNode& node) {
    // Works only once both handshake messages are through; split throws otherwise.
    noise::Transport t = handshake.split();
    auto channel = std::make_unique<FrameChannel>(
        std::move(socket),
        std::make_unique<HardenedFrames>(std::move(t.send), std::move(t.receive)));
    // Set before the channel is handed out, so that the first body received is already bounded.
    channel->set_largest_body(node.largest_packet);
    return channel;
}

}  // namespace

KeyedChannel open_hardened(std::unique_ptr<net::Socket> socket, const HandshakeNode& node,
                           const user_t& master, bool tcp) {
    const SecretBytes psk = hardened_psk(master.key);
    noise::NnHandshake handshake(true, hardened_prologue(master.uid), &psk, fresh_ephemeral(node));
    // For a broadcast the datagram has carried the clear bytes. The prologue covers them in both
    // cases, so the handshake itself does not differ.
    std::vector<uint8_t> opening = tcp ? hardened_clear(master.uid) : std::vector<uint8_t>{};
    const std::vector<uint8_t> first =
        with_length_prefix(handshake.write_message(name_bytes(node)));
    // With a five-byte node name the message is 32 + 5 + 16 = 53 bytes, 55 with its prefix: 95
    // bytes go out over TCP, 55 on a connection opened back.
    opening.insert(opening.end(), first.begin(), first.end());
    std::vector<uint8_t> answer;
    // The reset can surface in the send as well as in the receive, so both stand in the try.
    try {
        socket->send(opening.data(), opening.size());
        answer = receive_message(*socket);
    } catch (const net::SocketError& e) {
        // A peer that closes with our opening's rest unread resets the connection.
        if (!net::is_connection_reset(e.code())) throw;
        throw HardenedOpeningNotTaken(
            std::string("the peer closed the hardened opening unanswered (") + e.what() + ")",
            false);
    }
    if (answer.empty())
        throw HardenedOpeningNotTaken("the peer closed the hardened opening unanswered", false);
    // The tag is verified before the payload is parsed, under keys that depend on the psk and our
    // fresh ephemeral key. A refusal read here therefore comes from a holder of the user key,
    // which a mere close does not show.
    const HardenedReply reply =
        parse_reply_payload(handshake.read_message(answer.data(), answer.size()));
    // The answer need not carry the policy: described is the only one of the three that rules out
    // a hardened link.
    if (reply.answer == HardenedAnswer::refused_by_policy)
        throw HardenedOpeningNotTaken(
            std::string("the peer refused the hardened link: ") +
                LinkPolicyRefusal(master.name, LinkPolicy::described).what(),
            true);
    auto channel = transport_channel(std::move(socket), handshake, node);
    // Our proof of the key over the whole transcript; the server acts on nothing before it.
    channel->send(pkt_init_finish, {});
    // The socket has moved into the channel and is reached through it from here on.
    channel->socket().set_receive_deadline(std::nullopt);
    return KeyedChannel{std::move(channel), master.uid, false, nullptr};
}

KeyedChannel accept_hardened(std::unique_ptr<net::Socket> socket, const HandshakeNode& node,
                             const user_id_t& user, const aes_key_t& key, LinkPolicy policy) {
    const SecretBytes psk = hardened_psk(key);
    noise::NnHandshake handshake(false, hardened_prologue(user), &psk, fresh_ephemeral(node));
    const std::vector<uint8_t> first = receive_message(*socket);
    // Nothing to fall back to on this side, so a close before the first byte is an error like the
    // others.
    if (first.empty()) throw std::runtime_error("Error receiving packet.");
    // Proves nothing yet: a recorded first message reads as well as a fresh one.
    handshake.read_message(first.data(), first.size());
    const bool allowed = link_allowed(policy, LinkVersion::hardened);
    HardenedReply reply;
    reply.answer = allowed ? HardenedAnswer::accepted : HardenedAnswer::refused_by_policy;
    reply.name = node.name;
    const std::vector<uint8_t> answer =
        with_length_prefix(handshake.write_message(reply_payload(reply)));
    socket->send(answer.data(), answer.size());
    // Thrown after the answer has been sent, so that the opening side learns the reason instead of
    // seeing a bare close.
    if (!allowed) throw LinkPolicyRefusal(node.user_name(user), policy);

    auto channel = transport_channel(std::move(socket), handshake, node);
    // Opening this record is the actual check of the peer: it fails unless the peer finished the
    // same handshake with our fresh ephemeral key.
    const Message finish = channel->receive();
    if (finish.type != pkt_init_finish)
        throw std::runtime_error("unexpected packet type " + std::to_string(finish.type) +
                                 " in handshake");
    // The opening side has proved the key: only now does the link take a place.
    std::shared_ptr<void> place = admit_link_or_refuse(*channel, node, user);
    // Lifted only after the proof, so a peer that stalls during the handshake stays under the
    // deadline the socket came with.
    channel->socket().set_receive_deadline(std::nullopt);
    // The place travels with the channel and is held as long as a copy of the pointer lives.
    return KeyedChannel{std::move(channel), user, false, std::move(place)};
}

}  // namespace quorl
