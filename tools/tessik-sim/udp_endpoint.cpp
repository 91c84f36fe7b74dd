#include "udp_endpoint.h"

#include <stdexcept>

namespace sim {
namespace {

sockaddr_in parse_address(const std::string& address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) throw AddressError("expected HOST:PORT, got '" + address + "'");
    sockaddr_in result{};
    result.sin_family = AF_INET;
    const std::string host = address.substr(0, colon);
    if (inet_pton(AF_INET, host.c_str(), &result.sin_addr) != 1)
        throw AddressError("'" + host + "' is not a dotted IPv4 address");
    const std::string port = address.substr(colon + 1);
    size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(port, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (port.empty() || used != port.size() || value > 65535)
        throw AddressError("'" + port + "' is not a port number (0 to 65535)");
    result.sin_port = htons(static_cast<uint16_t>(value));
    return result;
}

std::string describe(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
    // The fields are in network byte order on both sides, so they compare without conversion.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

UdpEndpoint::UdpEndpoint(const std::string& address, Instrument& instrument, const Faults& faults,
                         Framer::Logger logger)
    : framer_(instrument, faults, [this, logger](const std::string& line) {
          if (logger) logger("udp " + describe(peer_) + ": " + line);
      }) {
    local_ = parse_address(address);
    socket_ = socket(AF_INET, SOCK_DGRAM | tools::close_on_exec, 0);
    if (socket_ == tools::no_socket)
        throw std::runtime_error("cannot create a UDP socket: " + tools::last_socket_error());
    // getsockname() overwrites local_ with the address really bound, so uri() shows the port the
    // system picked when PORT was 0.
    tools::socket_length length = sizeof local_;
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&local_), &length) != 0) {
        // Fetched before closing, which could replace the last error. The socket is closed here
        // because the destructor does not run after this throw.
        const std::string reason = tools::last_socket_error();
        tools::close_socket(socket_);
        throw std::runtime_error("cannot bind " + address + ": " + reason);
    }
}

UdpEndpoint::~UdpEndpoint() {
    tools::close_socket(socket_);
}

std::string UdpEndpoint::uri() const {
    return "udp://" + describe(local_);
}

void UdpEndpoint::on_readable() {
    // Larger than any request, so an oversized datagram is seen whole and framed as
    // the stream it is.
    char datagram[65536];
    sockaddr_in from{};
    tools::socket_length length = sizeof from;
    const auto got = recvfrom(socket_, datagram, sizeof datagram, tools::dont_wait,
                              reinterpret_cast<sockaddr*>(&from), &length);
    // With nothing waiting or a receive error, control goes back to the loop, and the peer and its
    // partial request are kept.
    if (got < 0) return;
    if (!has_peer_ || !same_peer(from, peer_))
        framer_.reset();  // a new client socket starts a new stream
    // Set before feed(), because its log lines and the replies go by this peer.
    peer_ = from;
    has_peer_ = true;
    send_replies(framer_.feed(reinterpret_cast<const uint8_t*>(datagram), static_cast<size_t>(got)),
                 [this](const std::vector<uint8_t>& piece) {
                     sendto(socket_, reinterpret_cast<const char*>(piece.data()),
                            static_cast<int>(piece.size()), 0,
                            reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
                 });
}

}  // namespace sim
