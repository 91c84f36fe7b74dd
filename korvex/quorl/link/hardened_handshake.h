// The hardened link's handshake: Noise_NNpsk0_25519_AESGCM_SHA256 (noise/nn_handshake.h)
// after the clear bytes of hardened_opening.h. The opening side sends the clear bytes and
// the first message in one write, takes the answer and sends its first transport record
// (pkt_init_finish): one round trip, as the described link's connect. The accepting side
// acts on nothing before that record has authenticated: only then has the opening side
// proved the key over the whole transcript, the server's fresh ephemeral key included, so
// a recorded opening replayed later (also after a restart) gets no further than an answer.
#ifndef KORVEX_QUORL_HARDENED_HANDSHAKE_H
#define KORVEX_QUORL_HARDENED_HANDSHAKE_H

#include <memory>
#include <stdexcept>
#include <string>

#include "keydb/user.h"
#include "link/handshake.h"
#include "net/socket.h"

namespace quorl {

// The peer closed the connection before answering a hardened opening (a peer that speaks
// only the described link does so), or answered that the user may not use hardened
// links there. A user who may use both then opens a described link instead.
class HardenedOpeningNotTaken : public std::runtime_error {
public:
    HardenedOpeningNotTaken(const std::string& what, bool by_policy)
        : std::runtime_error(what), by_policy_(by_policy) {}
    // The peer answered that the user may use described links only (else it closed).
    bool by_policy() const { return by_policy_; }

private:
    bool by_policy_;
};

// Opening side, on a connected socket (tcp: the clear bytes go first) or one that a server
// opened back to a broadcast (the datagram carried them).
KeyedChannel open_hardened(std::unique_ptr<net::Socket> socket, const HandshakeNode& node,
                           const user_t& master, bool tcp);
// Accepting side, once the user id has been read; for a broadcast, socket is the one
// opened back. policy is the user's; a user who may not use hardened links is told so in
// the answer, and the handshake throws the refusal.
KeyedChannel accept_hardened(std::unique_ptr<net::Socket> socket, const HandshakeNode& node,
                             const user_id_t& user, const aes_key_t& key, LinkPolicy policy);

}  // namespace quorl

#endif
