// Sockets on POSIX systems.
#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "socket.h"

namespace quorl::net {

namespace {

// Takes dotted IPv4 text only and looks up no names: a host name fails with EINVAL. Empty text
// means every local interface, which is what bind() needs when no adapter is chosen.
sockaddr_in ipv4_address(const std::string& address, int port, const char* operation) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (address.empty()) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw_socket_error(operation, EINVAL);
    }
    return sa;
}

bool set_int_option(native_socket s, int level, int name) {
    const int one = 1;
    return setsockopt(s, level, name, &one, sizeof one) == 0;
}

// Waits for a connection attempt under way (non-blocking, or blocking and interrupted by a
// signal, which leaves it going on in the background); its error number, 0 when connected.
// timeout_ms < 0 waits for as long as the system lets the attempt run.
int finish_connect(native_socket s, int timeout_ms) {
    // A socket turns writable when the attempt ends, whether it succeeded or failed, so poll()
    // alone proves nothing; SO_ERROR gives the outcome.
    pollfd p{s, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return errno;
    if (rc == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace

// POSIX sockets need no set-up or tear-down for the process.
void startup() {}
void cleanup() {}

int max_backlog() {
    // Linux caps a larger backlog at this setting, which may be above SOMAXCONN.
    int value = 0;
    std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%d", &value) != 1) value = 0;
        std::fclose(f);
    }
    // An unreadable or unparsable setting leaves value at 0 and falls back to SOMAXCONN.
    return value > 0 ? value : SOMAXCONN;
}

bool is_connection_reset(int code) {
    return code == ECONNRESET;
}

std::string error_text(int code) {
    // connect() passes on getaddrinfo's codes, which are negative in glibc, while errno values are
    // positive; the sign therefore picks the right text table.
    if (code < 0) return gai_strerror(code);
    return std::strerror(code);
}

Socket::Socket(Kind kind)
    : handle_(::socket(AF_INET, kind == Kind::tcp ? SOCK_STREAM : SOCK_DGRAM, 0)) {
    if (handle_ == no_socket) throw_socket_error("socket", errno);
}

void Socket::bind(const std::string& address, int port) {
    const sockaddr_in sa = ipv4_address(address, port, "bind");
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        throw_socket_error("bind", errno);
}

void Socket::listen(int backlog) {
    if (::listen(handle_, backlog) != 0) throw_socket_error("listen", errno);
}

Socket Socket::accept() {
    native_socket s;
    do {
        s = ::accept(handle_, nullptr, nullptr);
    } while (s == no_socket && errno == EINTR);
    if (s == no_socket) throw_socket_error("accept", errno);
    return Socket(s);
}

// Resolves the host to IPv4 and tries the first address found. A timeout_ms of zero or less uses a
// plain blocking connect; a positive one makes the socket non-blocking for the attempt.
void Socket::connect(const std::string& host, int port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // EAI_SYSTEM only says that the real cause is in errno.
    if (rc != 0) throw_socket_error("connect", rc == EAI_SYSTEM ? errno : rc);
    sockaddr_in sa = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const auto* address = reinterpret_cast<const sockaddr*>(&sa);
    if (timeout_ms <= 0) {
        int error = ::connect(handle_, address, sizeof sa) == 0 ? 0 : errno;
        // The interrupted attempt goes on in the kernel and a second connect() would report
        // EALREADY, so its end is awaited instead.
        if (error == EINTR) error = finish_connect(handle_, -1);
        if (error != 0) throw_socket_error("connect", error);
        return;
    }
    const int flags = fcntl(handle_, F_GETFL);
    if (flags < 0 || fcntl(handle_, F_SETFL, flags | O_NONBLOCK) != 0)
        throw_socket_error("connect", errno);
    int error = ::connect(handle_, address, sizeof sa) == 0 ? 0 : errno;
    if (error == EINPROGRESS) error = finish_connect(handle_, timeout_ms);
    // The old flags return before any throw, so the socket is blocking again after a failure too.
    // An error from the attempt itself takes precedence over one from fcntl.
    if (fcntl(handle_, F_SETFL, flags) != 0 && error == 0) error = errno;
    if (error != 0) throw_socket_error("connect", error);
}

// Returns only once all bytes are handed to the kernel. If 6,000 of 10,000 bytes are taken first,
// the next round sends the 4,000 from offset 6,000.
std::size_t Socket::send(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        // With MSG_NOSIGNAL a closed peer gives EPIPE, which is thrown below, instead of a SIGPIPE
        // that would by default end the process.
        const ssize_t n = ::send(handle_, p + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_socket_error("send", errno);
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

namespace {

// The kernel's stamp (the system clock) moved onto the steady clock; never later than now.
Socket::clock::time_point steady_time_of(const timespec& stamp) {
    const auto system_now = std::chrono::system_clock::now();
    const Socket::clock::time_point now = Socket::clock::now();
    const auto stamped = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    // The two clocks have unrelated origins, so only the age carries over: a stamp 10 ms old
    // becomes the steady now minus 10 ms. A negative age, as after the system clock is set back,
    // counts as zero.
    const auto age = system_now - stamped;
    return age > std::chrono::system_clock::duration::zero()
               ? now - std::chrono::duration_cast<Socket::clock::duration>(age)
               : now;
}

}  // namespace

ReadWait::ReadWait(const Socket& socket) : socket_(socket.handle_) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw_socket_error("epoll_create1", errno);
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLRDHUP;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_, &interest) != 0) {
        // close() may overwrite errno, so it is saved first. The close is needed because a
        // constructor that throws does not get its destructor run.
        const int error = errno;
        ::close(epoll_);
        throw_socket_error("epoll_ctl", error);
    }
}

ReadWait::~ReadWait() {
    ::close(epoll_);
}

// Returns on any event without saying which. The registration is level-triggered, so with bytes
// wanted it returns at once for as long as unread ones remain.
void ReadWait::wait() {
    epoll_event ready{};
    int rc;
    do {
        rc = ::epoll_wait(epoll_, &ready, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) throw_socket_error("epoll_wait", errno);
}

void ReadWait::want_bytes(bool wanted) {
    epoll_event interest{};
    // Without EPOLLIN, unread bytes no longer wake wait(), but the peer's closing still does;
    // epoll reports errors and hang-ups whatever is asked for.
    interest.events = wanted ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, socket_, &interest) != 0)
        throw_socket_error("epoll_ctl", errno);
}

void Socket::stamp_receives() {
    const int one = 1;
    if (setsockopt(handle_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0)
        throw_socket_error("setsockopt SO_TIMESTAMPNS", errno);
    // Set only after the option took effect, since receive_once() chooses between recvmsg and recv
    // by it.
    stamping_ = true;
}

// Makes one successful read, which may return fewer bytes than asked for; 0 on a TCP socket means
// that the peer has closed its side.
std::size_t Socket::receive_once(void* data, std::size_t size) {
    iovec part{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    for (;;) {
        // recvmsg overwrites the control length with what it used, so both fields are set afresh
        // before each try.
        message.msg_control = stamping_ ? control : nullptr;
        message.msg_controllen = stamping_ ? sizeof control : 0;
        const ssize_t n =
            stamping_ ? ::recvmsg(handle_, &message, 0) : ::recv(handle_, data, size, 0);
        if (n >= 0) {
            if (stamping_) {
                // The time of return stands in when no stamp comes with the data, as at the end of
                // a stream.
                received_at_ = clock::now();
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
                     c = CMSG_NXTHDR(&message, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec stamp;
                        // Copied because CMSG_DATA is not guaranteed to be aligned for a timespec.
                        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                        received_at_ = steady_time_of(stamp);
                    }
            }
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        // On a blocking socket EWOULDBLOCK means that the limit from set_receive_timeout() ran
        // out, so callers see it as a timeout.
        throw_socket_error("receive", errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    }
}

void Socket::send_to(const std::string& host, int port, const void* data, std::size_t size) {
    const sockaddr_in sa = ipv4_address(host, port, "send_to");
    ssize_t n;
    do {
        // A datagram goes out whole or not at all, so there is no loop over the remainder as in
        // send().
        n = ::sendto(handle_, data, size, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw_socket_error("send_to", errno);
}

std::size_t Socket::receive_from(void* data, std::size_t size, std::string& sender) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    ssize_t n;
    do {
        n = ::recvfrom(handle_, data, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw_socket_error("receive_from", errno);
    // Cleared first, so that sender stays empty when the address is not IPv4; the broadcast
    // listener tests for that.
    sender.clear();
    if (from.ss_family == AF_INET) {
        char text[32];
        const auto* sa = reinterpret_cast<const sockaddr_in*>(&from);
        if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) != nullptr) sender = text;
    }
    return static_cast<std::size_t>(n);
}

bool Socket::wait_readable(int ms) {
    pollfd p{handle_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) throw_socket_error("poll", errno);
    // poll also reports errors and hang-ups, so true means that a read will not block, not that
    // bytes are there.
    return rc > 0;
}

void Socket::set_receive_timeout(int ms) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500,000 µs. Zero removes the limit, so receives wait indefinitely.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        throw_socket_error("setsockopt", errno);
}

bool Socket::set_option(option o) {
    switch (o) {
        case option::broadcast:
            return set_int_option(handle_, SOL_SOCKET, SO_BROADCAST);
        case option::reuseaddr:
            return set_int_option(handle_, SOL_SOCKET, SO_REUSEADDR);
        case option::keepalive:
            return set_int_option(handle_, SOL_SOCKET, SO_KEEPALIVE);
        case option::nodelay:
            return set_int_option(handle_, IPPROTO_TCP, TCP_NODELAY);
    }
    return false;
}
bool Socket::shutdown_both(std::string& error) {
    if (::shutdown(handle_, SHUT_RDWR) == 0) return true;
    error = std::strerror(errno);
    return false;
}

// Ends traffic both ways and wakes blocked calls, but leaves the descriptor open, so its number
// cannot be reused while another thread still holds it.
void shutdown_native(native_socket handle) {
    ::shutdown(handle, SHUT_RDWR);
}

// Zero stands both for nothing waiting and for a failed query.
std::size_t Socket::bytes_waiting() const {
    int n = 0;
    if (::ioctl(handle_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

void Socket::close() {
    if (handle_ != no_socket) {
        // Done while the handle is still open: once closed, its number may be given to another
        // socket. Resetting handle_ makes a second close() do nothing.
        detach_interrupter();
        ::close(handle_);
        handle_ = no_socket;
    }
}

uint32_t Socket::peer_ipv4() const {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.ss_family != AF_INET)
        return 0xFFFFFFFFu;
    return reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr;
}

}  // namespace quorl::net
