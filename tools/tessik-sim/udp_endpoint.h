// The instrument on a UDP socket: datagrams from one peer form one byte stream.
#ifndef TESSIK_SIM_UDP_ENDPOINT_H
#define TESSIK_SIM_UDP_ENDPOINT_H

#include "endpoint.h"

#include <stdexcept>

#include "net_socket.h"

namespace sim {

// An address on the command line that is not A.B.C.D:PORT: the person's mistake.
class AddressError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UdpEndpoint : public Endpoint {
public:
    // address is "A.B.C.D:PORT" (PORT 0 picks a free one). Throws std::runtime_error.
    UdpEndpoint(const std::string& address, Instrument& instrument, const Faults& faults,
                Framer::Logger logger);
    ~UdpEndpoint() override;
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    tools::native_socket fd() const override { return socket_; }
    std::string uri() const override;
    void on_readable() override;

private:
    tools::native_socket socket_ = tools::no_socket;
    sockaddr_in local_{};
    sockaddr_in peer_{};
    bool has_peer_ = false;
    Framer framer_;
};

}  // namespace sim

#endif
