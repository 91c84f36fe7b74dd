// The node network's own socket layer: TCP and UDP over IPv4, one owning object per
// socket. Every failure throws SocketError (see socket_error.h); the platform files
// (platform-posix.cpp, platform-win32.cpp) implement everything below.
#ifndef KORVEX_QUORL_NET_SOCKET_H
#define KORVEX_QUORL_NET_SOCKET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorl::net {

#ifdef _WIN32
using native_socket = std::uintptr_t;
constexpr native_socket no_socket = ~std::uintptr_t{0};  // INVALID_SOCKET
#else
using native_socket = int;
constexpr native_socket no_socket = -1;
#endif

// Starts and ends the process's socket layer (Winsock on Windows; nothing on Linux).
void startup();
void cleanup();

// The largest listen backlog the system grants: a burst of connects then waits in the
// queue instead of having its SYNs dropped and retransmitted a second later.
int max_backlog();

// An IPv4 address in network byte order (as peer_ipv4 gives it) as dotted text.
std::string dotted(uint32_t network_order);

// The platform's text for an error number (errno or a Winsock code).
std::string error_text(int code);
// Whether the platform's error number says the peer reset the connection.
bool is_connection_reset(int code);
// Throws SocketError with the operation's name and error_text(code). Lives apart from
// the platform files so that they need nothing of the cipher library.
[[noreturn]] void throw_socket_error(const char* operation, int code);

// Lets another thread end a socket's blocking receives, by shutting the socket down, for
// as long as the socket is open and nobody has disarmed it: a handshake that was given up
// on from outside, without the risk of touching a descriptor that was closed or reused.
class Interrupter {
public:
    // Shuts the socket down unless it is closed or the interrupter disarmed.
    void interrupt();
    // From now on interrupt does nothing; false when it came first.
    bool disarm();

private:
    friend class Socket;
    void detach();  // the socket is closing

    std::mutex mutex_;
    native_socket handle_ = no_socket;
    bool interrupted_ = false;
    bool disarmed_ = false;
};

class Socket {
public:
    enum class Kind { tcp, udp };

    explicit Socket(Kind kind);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // An empty address binds to all local addresses; anything else must be dotted IPv4.
    void bind(const std::string& address, int port);
    void listen(int backlog);
    Socket accept();
    // host is dotted IPv4 text or a host name. timeout_ms > 0 bounds the attempt (running
    // out of time throws); 0 leaves the bound to the system.
    void connect(const std::string& host, int port, int timeout_ms = 0);

    // Sends all of size bytes (repeating short sends); returns the count sent.
    std::size_t send(const void* data, std::size_t size);
    // One receive; 0 means the peer closed its end. Past the receive deadline it throws a
    // time-out without reading.
    std::size_t receive(void* data, std::size_t size);
    // Receives exactly size bytes; false when the peer closed before they all came.
    bool receive_all(void* data, std::size_t size);

    void send_to(const std::string& host, int port, const void* data, std::size_t size);
    // Receives one datagram. sender gets the dotted IPv4 text of its source, or stays
    // empty when the source is not IPv4.
    std::size_t receive_from(void* data, std::size_t size, std::string& sender);

    // Waits until a receive or accept would not block; false when ms passed first. A
    // negative ms waits for ever.
    bool wait_readable(int ms);
    // Bounds every later receive by ms milliseconds (0: wait for ever); a receive that
    // runs out of time throws.
    void set_receive_timeout(int ms);
    // Bounds all later receives together: each one may wait only for the time left until
    // deadline, so a peer that sends a byte now and then cannot stretch the wait (by more
    // than DEADLINE_SLACK). nullopt lifts the bound (and any receive timeout).
    using clock = std::chrono::steady_clock;
    void set_receive_deadline(std::optional<clock::time_point> deadline);
    std::optional<clock::time_point> receive_deadline() const { return receive_deadline_; }

    // From now on each receive notes when its bytes came: the kernel's stamp of the last
    // segment it read (SO_TIMESTAMPNS) where the platform gives one, else the time the
    // receive returned. received_at() is that time, on the steady clock.
    // The kernel keeps one stamp for segments that wait together in its queue, the latest:
    // a read of the first bytes of several frames that waited gets the last one's time.
    void stamp_receives();
    bool stamps_receives() const { return stamping_; }
    clock::time_point received_at() const { return stamping_ ? received_at_ : clock::now(); }

    bool set_broadcast();
    bool set_reuseaddr();
    bool set_keepalive_nodelay();

    // Bytes received and not read yet (0 when that cannot be told).
    std::size_t bytes_waiting() const;
    // The interrupter of this socket, made on the first call; it stays with the socket
    // through moves.
    std::shared_ptr<Interrupter> interrupter();

    // Ends both directions so that a thread blocked in receive or accept returns. On
    // failure returns false and fills error.
    bool shutdown_both(std::string& error);
    void close();

    // Peer address in network byte order, 0xFFFFFFFF when the peer is not IPv4.
    uint32_t peer_ipv4() const;

private:
    friend class ReadWait;
    enum class option { broadcast, reuseaddr, keepalive, nodelay };

    explicit Socket(native_socket handle);
    bool set_option(option o);  // each option set to 1
    // The single receive of the platform.
    std::size_t receive_once(void* data, std::size_t size);
    // Before the handle is closed: the interrupter must not touch it any more.
    void detach_interrupter();

    native_socket handle_;
    bool stamping_ = false;
    clock::time_point received_at_{};
    std::optional<clock::time_point> receive_deadline_;
    // When the system's receive timeout was last set to the time left until the deadline.
    std::optional<clock::time_point> deadline_timeout_set_;
    std::shared_ptr<Interrupter> interrupter_;
};

// One thread waits for a socket's next bytes while other threads turn that wait's
// interest in bytes off and back on without waking it (epoll on Linux). The socket's end
// (hang-up, error) wakes the wait either way. On Windows the wait wakes on bytes whatever
// the interest. The socket must outlive it.
class ReadWait {
public:
    explicit ReadWait(const Socket& socket);
    ~ReadWait();
    ReadWait(const ReadWait&) = delete;
    ReadWait& operator=(const ReadWait&) = delete;

    // Blocks until bytes may be read (while they are wanted) or the socket has ended.
    void wait();
    // Whether bytes wake wait; a change to true with bytes waiting wakes it at once.
    void want_bytes(bool wanted);

private:
    native_socket socket_;
#ifndef _WIN32
    int epoll_ = -1;
#endif
};

// Shuts a handle down in both directions, ignoring errors (the platform files).
void shutdown_native(native_socket handle);

// How long a receive timeout set for the deadline is used again before it is set anew: the
// receives of one handshake follow each other within microseconds, and each setting is a
// system call.
constexpr std::chrono::milliseconds DEADLINE_SLACK{10};

}  // namespace quorl::net

#endif
