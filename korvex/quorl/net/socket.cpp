// The parts of a socket that are the same on every platform.
#include "socket.h"

#include <cerrno>
#include <utility>

namespace quorl::net {

std::string dotted(uint32_t network_order) {
    const auto* b = reinterpret_cast<const uint8_t*>(&network_order);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

Socket::Socket(native_socket handle) : handle_(handle) {}

Socket::~Socket() {
    close();
}

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_),
      stamping_(other.stamping_),
      received_at_(other.received_at_),
      receive_deadline_(other.receive_deadline_),
      deadline_timeout_set_(other.deadline_timeout_set_),
      interrupter_(std::move(other.interrupter_)) {
    other.handle_ = no_socket;
    other.receive_deadline_.reset();
    other.deadline_timeout_set_.reset();
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        stamping_ = other.stamping_;
        received_at_ = other.received_at_;
        receive_deadline_ = other.receive_deadline_;
        deadline_timeout_set_ = other.deadline_timeout_set_;
        interrupter_ = std::move(other.interrupter_);
        other.handle_ = no_socket;
        other.receive_deadline_.reset();
        other.deadline_timeout_set_.reset();
    }
    return *this;
}

void Interrupter::interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (disarmed_ || handle_ == no_socket) return;
    interrupted_ = true;
    shutdown_native(handle_);
}

bool Interrupter::disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    disarmed_ = true;
    return !interrupted_;
}

void Interrupter::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = no_socket;
}

std::shared_ptr<Interrupter> Socket::interrupter() {
    if (!interrupter_) {
        interrupter_ = std::make_shared<Interrupter>();
        interrupter_->handle_ = handle_;
    }
    return interrupter_;
}

void Socket::detach_interrupter() {
    if (interrupter_) interrupter_->detach();
}

namespace {
#ifdef _WIN32
constexpr int TIMED_OUT = 10060;  // WSAETIMEDOUT
#else
constexpr int TIMED_OUT = ETIMEDOUT;
#endif
}  // namespace

void Socket::set_receive_deadline(std::optional<clock::time_point> deadline) {
    receive_deadline_ = deadline;
    // Forces the next receive() to set the system timeout afresh, as the old one was measured
    // against another deadline.
    deadline_timeout_set_.reset();
    if (!deadline) set_receive_timeout(0);
}

std::size_t Socket::receive(void* data, std::size_t size) {
    if (receive_deadline_) {
        const clock::time_point now = clock::now();
        // Rounded up so that 0.3 ms left becomes 1 ms; a timeout of 0 would wait for ever.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*receive_deadline_ - now);
        if (left.count() <= 0) throw_socket_error("receive", TIMED_OUT);
        // Set with 500 ms left, the timeout is reused 6 ms later, so that receive may end 6 ms
        // late. At 11 ms it is set again, to 489.
        if (!deadline_timeout_set_ || now - *deadline_timeout_set_ > DEADLINE_SLACK) {
            set_receive_timeout(static_cast<int>(left.count()));
            deadline_timeout_set_ = now;
        }
    }
    return receive_once(data, size);
}

bool Socket::receive_all(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    for (std::size_t got = 0; got < size;) {
        const std::size_t n = receive(p + got, size - got);
        // Bytes received before the peer closed stay in data, but their count is lost.
        if (n == 0) return false;
        got += n;
    }
    return true;
}

bool Socket::set_keepalive_nodelay() {
    return set_option(option::keepalive) && set_option(option::nodelay);
}
bool Socket::set_broadcast() {
    return set_option(option::broadcast);
}
bool Socket::set_reuseaddr() {
    return set_option(option::reuseaddr);
}

}  // namespace quorl::net
