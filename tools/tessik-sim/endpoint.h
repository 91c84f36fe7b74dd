// One way in to the simulated instrument: a UDP socket or a pseudo-terminal. The server
// loop polls each endpoint's descriptor and lets it read, frame and answer.
#ifndef TESSIK_SIM_ENDPOINT_H
#define TESSIK_SIM_ENDPOINT_H

#include "framer.h"
#include "net_socket.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual tools::native_socket fd() const = 0;
    // The URI a client opens to reach this endpoint.
    virtual std::string uri() const = 0;
    // Called when fd() is readable; answers what arrived.
    virtual void on_readable() = 0;
};

// Hands each piece of each reply to send_piece, pausing between paced pieces.
void send_replies(const std::vector<Reply>& replies,
                  const std::function<void(const std::vector<uint8_t>&)>& send_piece);

}  // namespace sim

#endif
