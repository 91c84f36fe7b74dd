// The handshake that opens a link, of either version. The described one: the opening side
// names its master user and a random IV in the clear, then four encrypted packets prove
// that both ends hold that user's key. The hardened one: hardened_handshake.h. The
// accepting side tells them apart by their first bytes (hardened_opening.h); each side
// opens and accepts only the versions the user's link policy allows.
// Both functions run on the caller's thread, before any link thread exists, and throw on
// every failure (the socket is closed with it).
#ifndef KORVEX_QUORL_HANDSHAKE_H
#define KORVEX_QUORL_HANDSHAKE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "link/frame_channel.h"
#include "link/link_policy.h"
#include "keydb/user.h"
#include "net/socket.h"
#include "types.h"

namespace quorl {

class Quorl;

// What a handshake needs of its node.
struct HandshakeNode {
    std::function<void(uint8_t*, std::size_t)> random;      // the node's one generator
    std::function<user_t()> master;                         // the opening side's identity
    std::function<aes_key_t(const user_id_t&)> key_by_uid;  // throws "key not found"
    std::string name;                                       // sent in the handshake (a node: none)
    int port = QUORL_PORT;
    // The longest packet body the peer may send (Quorl::set_largest_packet).
    std::size_t largest_packet = LARGEST_PACKET_UNBOUNDED;
    // Accepting side: false for an opening IV accepted before (a replay); none: no check.
    std::function<bool(const user_id_t& user, const uint8_t* iv)> remember_opening;
    // Accepting side: a place for one more link of user, held as long as the link; null,
    // with the reason, when the node takes no more. None: no bound.
    std::function<std::shared_ptr<void>(const user_id_t& user, std::string& why)> admit_link;
    // Which link versions the peer's user may use (accepting side); none: every user is a
    // described one.
    std::function<LinkPolicy(const user_id_t&)> link_policy_by_uid;
    // Which link versions the opening side's identity may use.
    LinkPolicy master_policy = LinkPolicy::described;
    // A user's name for refusals; none: the id in hex.
    std::function<std::string(const user_id_t&)> name_by_uid;

    std::string user_name(const user_id_t& uid) const;
};

HandshakeNode handshake_node(Quorl& node);

// The accepting side closed the link before it answered the opening: it knows no user of
// that id, or holds another key for it and so could not open the first frame.
class KeyRefused : public std::runtime_error {
public:
    explicit KeyRefused(
        const std::string& what = "the peer closed the link before answering the opening")
        : std::runtime_error(what) {}
};

// A channel that both ends have keyed, and the user the link was opened for.
struct KeyedChannel {
    std::unique_ptr<FrameChannel> channel;
    user_id_t user{};
    // The opening side: the peer's init finish is still to come (finish_open_handshake).
    bool finish_pending = false;
    // The accepting side: the link's place under the node's link bounds.
    std::shared_ptr<void> place;
};

// Opening side. socket is connected to the server; without one, the node finds a server by
// UDP broadcast and takes the first that connects back. It returns once the server has
// proved the key and our finish is out: on a described link the server's finish is the
// link thread's first packet, so connect does not wait a round trip for it.
// A master that may use both versions opens a hardened link over TCP and, when the peer
// does not take it (hardened_handshake.h), a described one on a new connection to the
// same address, both within the one handshake deadline; over broadcast it sends the
// described datagram. A hardened-only master never opens a described link. A server that
// closes a described link instead of answering gives KeyRefused.
KeyedChannel open_handshake(std::unique_ptr<net::Socket> socket, const HandshakeNode& node);
// The link thread's first step on the opening side: takes the server's init finish (within
// the handshake's time) and lifts the handshake's receive deadline; throws otherwise.
void finish_open_handshake(FrameChannel& channel);
// Accepting side. socket was accepted by the TCP listener; without one, this side connects
// back to the sender of the broadcast bcast. A deadline already on socket stays.
KeyedChannel accept_handshake(std::unique_ptr<net::Socket> socket, const bcast_data_t& bcast,
                              const HandshakeNode& node);
// Accepting side, once the opening side has proved the key: the link's place among the
// node's bounds on links (none when the node sets none), or a failure packet naming the
// bound that is full, sent before the exception.
std::shared_ptr<void> admit_link_or_refuse(FrameChannel& channel, const HandshakeNode& node,
                                           const user_id_t& user);
// Starts the handshake's whole-exchange deadline on socket: the listener does so when it
// accepts, so that the time a connection waits for a worker counts against it too.
void start_handshake_deadline(net::Socket& socket);

}  // namespace quorl

#endif
