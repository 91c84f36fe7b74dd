// The receive deadline of the socket layer: it bounds all receives together, fails at
// once when it has passed even with bytes waiting, and lifting it waits for ever again.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "loopback_listener.h"
#include "net/socket.h"
#include "net/socket_error.h"

namespace {

using quorl::net::Socket;

// A connected loopback pair: our Socket and the raw peer end.
struct Pair {
    Socket ours{Socket::Kind::tcp};
    int peer = -1;

    Pair() {
        sockaddr_in address;
        const int listener = loopback_listener(1, address);
        ours.connect("127.0.0.1", ntohs(address.sin_port));
        peer = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~Pair() { ::close(peer); }
    void peer_sends(uint8_t byte) { EXPECT_EQ(::send(peer, &byte, 1, 0), 1); }
};

TEST(ReceiveDeadline, PassedDeadlineFailsEvenWithBytesWaiting) {
    Pair pair;
    pair.peer_sends(1);
    pair.ours.set_receive_deadline(Socket::clock::now() - std::chrono::milliseconds(1));
    uint8_t byte = 0;
    EXPECT_THROW(pair.ours.receive(&byte, 1), quorl::net::SocketError);
    // Lifted, the byte that waited is still there.
    pair.ours.set_receive_deadline(std::nullopt);
    EXPECT_EQ(pair.ours.receive(&byte, 1), 1u);
    EXPECT_EQ(byte, 1);
}

// The deadline is a point in time: what an earlier receive used is gone for later ones.
TEST(ReceiveDeadline, LaterReceivesEndAtTheSameDeadline) {
    Pair pair;
    const auto start = Socket::clock::now();
    pair.ours.set_receive_deadline(start + std::chrono::milliseconds(300));
    uint8_t bytes[4];
    pair.peer_sends(1);
    EXPECT_EQ(pair.ours.receive(bytes, 1), 1u);  // within the time: taken
    EXPECT_THROW(pair.ours.receive_all(bytes, sizeof bytes), quorl::net::SocketError);
    const auto waited = Socket::clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

}  // namespace
