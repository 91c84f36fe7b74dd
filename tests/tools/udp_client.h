// A raw UDP socket on loopback that talks to the simulator in the tests.
#ifndef TESTS_TOOLS_UDP_CLIENT_H
#define TESTS_TOOLS_UDP_CLIENT_H

#include "wire.h"

#include <chrono>
#include <vector>

namespace testing_tools {

class UdpClient {
public:
    explicit UdpClient(int port, const char* local_address = "127.0.0.1");
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    void send(const Bytes& datagram);
    // Datagrams until they hold at least `count` bytes or the time runs out.
    std::vector<Bytes> receive(size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Every datagram that arrives: the first within `first`, each further one within
    // `quiet` of the previous one.
    std::vector<Bytes> drain(std::chrono::milliseconds first = std::chrono::seconds(1),
                             std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

private:
    int socket_ = -1;
};

Bytes joined(const std::vector<Bytes>& datagrams);

}  // namespace testing_tools

#endif
