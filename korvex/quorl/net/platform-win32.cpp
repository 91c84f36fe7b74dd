// Sockets on Windows (Winsock 2.2).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "socket.h"

namespace quorl::net {

namespace {

// socket.h declares the handle as an integer so that its users need no Winsock header; this
// converts it back for the calls here.
SOCKET raw(native_socket s) {
    return static_cast<SOCKET>(s);
}

// Accepts dotted text only, with empty text standing for all local addresses. InetPtonA sets no
// error code for malformed text, so WSAEINVAL is supplied by hand.
sockaddr_in ipv4_address(const std::string& address, int port, const char* operation) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(port));
    if (address.empty()) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (InetPtonA(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw_socket_error(operation, WSAEINVAL);
    }
    return sa;
}

// Winsock takes option values as char pointers, hence the cast of the BOOL. Failure comes back as
// false, not as an exception.
bool set_int_option(native_socket s, int level, int name) {
    const BOOL one = TRUE;
    return setsockopt(raw(s), level, name, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

// Call it directly after the failing function, since another Winsock call in between can replace
// the thread's last error.
[[noreturn]] void fail(const char* operation) {
    throw_socket_error(operation, WSAGetLastError());
}

}  // namespace

void startup() {
    WSADATA data;
    // WSAStartup returns its error code itself; WSAGetLastError cannot be relied on before it has
    // succeeded. No Socket can be created until then.
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) throw_socket_error("WSAStartup", rc);
}

void cleanup() {
    // Winsock counts successful startups, so each one needs its own cleanup call.
    WSACleanup();
}

int max_backlog() {
    return SOMAXCONN;
}

bool is_connection_reset(int code) {
    return code == WSAECONNRESET;
}

std::string error_text(int code) {
    char* text = nullptr;
    // The system allocates the text and stores its address in the pointer, which is why a char**
    // is passed as char*. IGNORE_INSERTS keeps placeholders such as %1 as they are, since no
    // arguments are supplied.
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Copies the text before it is freed. A code without a system message, say 99999, gives
    // "socket error 99999". The line end that system messages carry is trimmed afterwards.
    std::string out =
        n != 0 && text != nullptr ? std::string(text, n) : "socket error " + std::to_string(code);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

Socket::Socket(Kind kind)
    : handle_(::socket(AF_INET, kind == Kind::tcp ? SOCK_STREAM : SOCK_DGRAM, 0)) {
    if (handle_ == no_socket) fail("socket");
}

void Socket::bind(const std::string& address, int port) {
    const sockaddr_in sa = ipv4_address(address, port, "bind");
    if (::bind(raw(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) fail("bind");
}

void Socket::listen(int backlog) {
    if (::listen(raw(handle_), backlog) != 0) fail("listen");
}

Socket Socket::accept() {
    // The new link's peer address is not collected here; peer_ipv4() looks it up when needed.
    const SOCKET s = ::accept(raw(handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET) fail("accept");
    return Socket(static_cast<native_socket>(s));
}

// Resolves the host and tries only the first IPv4 address found. With a timeout the socket is made
// non-blocking, select waits for the outcome, and blocking mode is restored before any error from
// the attempt is thrown.
void Socket::connect(const std::string& host, int port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) throw_socket_error("connect", rc);
    // Copied because freeaddrinfo releases the memory behind found.
    sockaddr_in sa = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    sa.sin_port = htons(static_cast<u_short>(port));
    const auto* address = reinterpret_cast<const sockaddr*>(&sa);
    if (timeout_ms <= 0) {
        if (::connect(raw(handle_), address, sizeof sa) != 0) fail("connect");
        return;
    }
    u_long non_blocking = 1;
    if (ioctlsocket(raw(handle_), FIONBIO, &non_blocking) != 0) fail("connect");
    int error = ::connect(raw(handle_), address, sizeof sa) == 0 ? 0 : WSAGetLastError();
    // WSAEWOULDBLOCK is the normal answer here and means that the attempt is under way. Any other
    // error is final and skips the wait.
    if (error == WSAEWOULDBLOCK) {
        // select, not WSAPoll: older WSAPoll misses a refused connection.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(raw(handle_), &writable);
        // Winsock reports a failed connect in the exception set, not the writable one. Without
        // this entry a refusal would look like a time-out.
        FD_SET(raw(handle_), &failed);
        // Whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        // Winsock ignores the first argument, so 0 will do.
        const int rc = select(0, nullptr, &writable, &failed, &tv);
        int length = sizeof error;
        if (rc == SOCKET_ERROR)
            error = WSAGetLastError();
        else if (rc == 0)
            error = WSAETIMEDOUT;
        else if (getsockopt(raw(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                            &length) != 0)
            error = WSAGetLastError();
    }
    u_long blocking = 0;
    // Runs after a failed attempt too, and keeps that attempt's error rather than replacing it
    // with its own.
    if (ioctlsocket(raw(handle_), FIONBIO, &blocking) != 0 && error == 0) error = WSAGetLastError();
    if (error != 0) throw_socket_error("connect", error);
}

std::size_t Socket::send(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        const int n = ::send(raw(handle_), p + sent, static_cast<int>(size - sent), 0);
        if (n == SOCKET_ERROR) fail("send");
        // A short send advances the offset: with 600 of 1000 bytes taken, the next call sends the
        // last 400. A size of 0 makes no call at all.
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

ReadWait::ReadWait(const Socket& socket) : socket_(socket.handle_) {}

ReadWait::~ReadWait() = default;

void ReadWait::wait() {
    WSAPOLLFD p{};
    p.fd = raw(socket_);
    p.events = POLLRDNORM;
    if (WSAPoll(&p, 1, -1) == SOCKET_ERROR) fail("poll");
}

void ReadWait::want_bytes(bool) {}

// Winsock stamps no TCP segments: the time the receive returns stands for it.
void Socket::stamp_receives() {
    stamping_ = true;
}

std::size_t Socket::receive_once(void* data, std::size_t size) {
    const int n = ::recv(raw(handle_), static_cast<char*>(data), static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) fail("receive");
    if (stamping_) received_at_ = clock::now();
    return static_cast<std::size_t>(n);
}

void Socket::send_to(const std::string& host, int port, const void* data, std::size_t size) {
    const sockaddr_in sa = ipv4_address(host, port, "send_to");
    if (::sendto(raw(handle_), static_cast<const char*>(data), static_cast<int>(size), 0,
                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR)
        fail("send_to");
}

std::size_t Socket::receive_from(void* data, std::size_t size, std::string& sender) {
    sockaddr_storage from{};
    int length = sizeof from;
    const int n = ::recvfrom(raw(handle_), static_cast<char*>(data), static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&from), &length);
    // A datagram larger than the buffer ends up here with WSAEMSGSIZE, whereas POSIX systems cut
    // it short without an error.
    if (n == SOCKET_ERROR) fail("receive_from");
    // Emptied first so that a source other than IPv4 does not leave an earlier sender in a reused
    // string.
    sender.clear();
    if (from.ss_family == AF_INET) {
        char text[32];
        auto* sa = reinterpret_cast<sockaddr_in*>(&from);
        if (InetNtopA(AF_INET, &sa->sin_addr, text, sizeof text) != nullptr) sender = text;
    }
    return static_cast<std::size_t>(n);
}

bool Socket::wait_readable(int ms) {
    WSAPOLLFD p{};
    p.fd = raw(handle_);
    p.events = POLLRDNORM;
    const int rc = WSAPoll(&p, 1, ms);
    if (rc == SOCKET_ERROR) fail("poll");
    // Hang-ups and errors count as ready too, and the next receive or accept reports them.
    return rc > 0;
}

void Socket::set_receive_timeout(int ms) {
    // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval; 0 means no limit.
    const DWORD value = static_cast<DWORD>(ms);
    if (setsockopt(raw(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0)
        fail("setsockopt");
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
    // Only ends the traffic; the handle remains valid until close() releases it.
    if (::shutdown(raw(handle_), SD_BOTH) == 0) return true;
    error = error_text(WSAGetLastError());
    return false;
}

void shutdown_native(native_socket handle) {
    ::shutdown(raw(handle), SD_BOTH);
}

std::size_t Socket::bytes_waiting() const {
    u_long n = 0;
    if (ioctlsocket(raw(handle_), FIONREAD, &n) != 0) return 0;
    return static_cast<std::size_t>(n);
}

void Socket::close() {
    if (handle_ != no_socket) {
        detach_interrupter();
        closesocket(raw(handle_));
        handle_ = no_socket;
    }
}

uint32_t Socket::peer_ipv4() const {
    sockaddr_storage peer{};
    int length = sizeof peer;
    // A failed query, as on an unconnected socket, gives the same marker as a peer that is not
    // IPv4.
    if (getpeername(raw(handle_), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.ss_family != AF_INET)
        return 0xFFFFFFFFu;
    return reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr;
}

}  // namespace quorl::net
