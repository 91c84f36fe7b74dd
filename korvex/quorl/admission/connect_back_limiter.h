// Which broadcast datagrams a server answers by connecting back. The source of a datagram
// can be forged, so each one could make the server open a connection to wherever it
// names: at most one connect-back is in flight per source address and user id, at most
// max_in_flight in all (so that forged datagrams cannot take every handshake worker from
// TCP clients), and a source address gets at most `per_second` a second (in bursts of at
// most `burst`).
// Used by the broadcast listener alone; tickets may end on other threads.
#ifndef KORVEX_QUORL_CONNECT_BACK_LIMITER_H
#define KORVEX_QUORL_CONNECT_BACK_LIMITER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "admission/peer_slots.h"

namespace quorl {

class ConnectBackLimiter {
public:
    using clock = std::chrono::steady_clock;

    // The place of one connect-back in flight, given back when it ends.
    class Ticket {
    public:
        Ticket(std::shared_ptr<PeerSlots> slots, std::string key);
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();
        // Source address and user id: what the ticket holds the place of.
        const std::string& key() const { return key_; }

    private:
        std::shared_ptr<PeerSlots> slots_;
        std::string key_;
    };

    // max_sources bounds the sources remembered at once; while that many have all sent
    // within the last burst / per_second seconds, datagrams of new sources are dropped.
    ConnectBackLimiter(double per_second, int burst, int max_in_flight, std::size_t max_sources);

    // A ticket when a connect-back for this datagram (its first 32 bytes name the user)
    // may start now; otherwise nothing, and why says which bound it met.
    std::optional<Ticket> admit(const std::string& source, const std::vector<uint8_t>& datagram,
                                clock::time_point now, const char*& why);
    std::size_t sources() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens;
        clock::time_point at;
    };
    void refill(Bucket& b, clock::time_point now) const;
    // Forgets the sources whose buckets are full again.
    void forget_idle(clock::time_point now);

    const double per_second_;
    const double burst_;
    const std::size_t max_sources_;
    std::shared_ptr<PeerSlots> in_flight_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::optional<clock::time_point> last_forget_;
};

}  // namespace quorl

#endif
