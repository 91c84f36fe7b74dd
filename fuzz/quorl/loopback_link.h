// One TCP connection over loopback per input: the node's end as the node network's own
// socket, the peer's end as a plain descriptor. A writer thread feeds the peer's bytes
// and then closes its sending side, so the node always sees the stream end.
#ifndef FUZZ_QUORL_LOOPBACK_LINK_H
#define FUZZ_QUORL_LOOPBACK_LINK_H

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace fuzz {

class LoopbackLink {
public:
    LoopbackLink();
    ~LoopbackLink();
    LoopbackLink(const LoopbackLink&) = delete;
    LoopbackLink& operator=(const LoopbackLink&) = delete;

    // The node's end; taken once.
    std::unique_ptr<quorl::net::Socket> node_end() { return std::move(node_end_); }
    // Starts writing bytes to the node. The writer gives up when the node closes its end.
    void feed(std::vector<uint8_t> bytes);
    // Exactly n bytes that the node sent, waiting up to ms; false if they did not come.
    bool receive(std::vector<uint8_t>& out, size_t n, int ms);

private:
    std::unique_ptr<quorl::net::Socket> node_end_;
    int peer_ = -1;
    std::thread writer_;
};

}  // namespace fuzz

#endif
