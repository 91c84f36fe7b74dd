#include "udp_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_tools {

UdpClient::UdpClient(int port, const char* local_address) {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, local_address, &local.sin_addr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    // The local port stays 0, so the system picks a free one. Connecting lets send() go without an
    // address and makes the kernel drop datagrams from other senders.
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        throw std::runtime_error("cannot set up the test's UDP socket");
}

UdpClient::~UdpClient() {
    close(socket_);
}

void UdpClient::send(const Bytes& datagram) {
    if (::send(socket_, datagram.data(), datagram.size(), 0) !=
        static_cast<ssize_t>(datagram.size()))
        throw std::runtime_error("send failed");
}

std::vector<Bytes> UdpClient::receive(size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Bytes> datagrams;
    size_t total = 0;
    while (total < count) {
        // The time left is computed anew on each pass, so a trickle of datagrams cannot extend the
        // total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{socket_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        // Larger than any UDP payload over IPv4, so recv() never cuts a datagram short.
        uint8_t buffer[65536];
        const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        if (got < 0) break;
        datagrams.emplace_back(buffer, buffer + got);
        total += static_cast<size_t>(got);
    }
    return datagrams;
}

std::vector<Bytes> UdpClient::drain(std::chrono::milliseconds first,
                                    std::chrono::milliseconds quiet) {
    std::vector<Bytes> datagrams;
    for (int i = 0; i < 100000; ++i) {  // bounded: far more than any answer holds
        auto next = receive(1, i == 0 ? first : quiet);
        if (next.empty()) break;
        datagrams.push_back(next.front());
    }
    return datagrams;
}

Bytes joined(const std::vector<Bytes>& datagrams) {
    Bytes all;
    for (const Bytes& d : datagrams) all = all + d;
    return all;
}

}  // namespace testing_tools
