/*
 * Gives each fuzz input its own real TCP connection inside one process. A single listener serves
 * the whole run; every link connects to it, accepts the other end, and lets a thread write while
 * the caller's thread reads as the node. Setup failures abort, since they say nothing about the
 * code under test.
 */
#include "loopback_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

// A listener on an ephemeral loopback port, for the whole run.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) fail("socket");
        // The zeroed address leaves the port at 0, which makes the kernel pick a free one;
        // getsockname then reads it back for port().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
        if (::listen(fd_, 16) != 0) fail("listen");
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            fail("getsockname");
        port_ = ntohs(address.sin_port);
    }
    int accept() const {
        int fd;
        do {
            fd = ::accept(fd_, nullptr, nullptr);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) fail("accept");
        return fd;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

const Listener& listener() {
    static const Listener l;
    return l;
}

}  // namespace

LoopbackLink::LoopbackLink()
    : node_end_(std::make_unique<quorl::net::Socket>(quorl::net::Socket::Kind::tcp)) {
    // One thread can do both steps: the kernel completes the connection in the listen backlog
    // before accept is called.
    node_end_->connect("127.0.0.1", listener().port());
    peer_ = listener().accept();
}

LoopbackLink::~LoopbackLink() {
    // The order matters: a writer blocked in send wakes only when the node's end closes, so join
    // must come after that. If node_end() was taken, its owner must close it first. The descriptor
    // is closed last because the writer still uses it.
    node_end_.reset();
    if (writer_.joinable()) writer_.join();
    ::close(peer_);
}

void LoopbackLink::feed(std::vector<uint8_t> bytes) {
    // Call once per link, as assigning to a thread that is still joinable terminates the process.
    writer_ = std::thread([fd = peer_, bytes = std::move(bytes)] {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer
            if (n <= 0) break;                      // the node closed its end
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
}

bool LoopbackLink::receive(std::vector<uint8_t>& out, size_t n, int ms) {
    out.resize(n);
    for (size_t got = 0; got < n;) {
        // The timeout applies to each wait, so it starts again whenever some bytes arrive.
        pollfd p{peer_, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return false;
        const ssize_t r = ::recv(peer_, out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace fuzz
