// What the benchmarks' plain-TCP baselines share: loopback sockets and addresses, exact
// reads, and a network namespace of the program's own for the fixed node port.
#ifndef BENCH_COMMON_LOOPBACK_H
#define BENCH_COMMON_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

// A TCP socket with Nagle off and its address reusable at once.
inline int nodelay_socket() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return fd;
}

inline sockaddr_in loopback(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Reads exactly n bytes; false when the peer ends or fails first.
inline bool read_exactly(int fd, uint8_t* bytes, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = recv(fd, bytes + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Moves the program into a network namespace of its own with loopback up, before any
// thread starts. False (after saying why) where that is not permitted.
inline bool isolate_network() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "note: cannot make a network namespace of its own (needs root or "
                     "CAP_SYS_ADMIN)\n");
        return false;
    }
    if (std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "note: could not bring loopback up in the new network namespace\n");
        return false;
    }
    return true;
}

}  // namespace bench

#endif
