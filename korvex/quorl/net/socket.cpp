// The parts of a socket that are the same on every platform.
#include "socket.h"

namespace quorl::net {

Socket::Socket(native_socket handle) : handle_(handle) {}

Socket::~Socket() {
    close();
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) {
    other.handle_ = no_socket;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = no_socket;
    }
    return *this;
}

bool Socket::receive_all(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    for (std::size_t got = 0; got < size;) {
        const std::size_t n = receive(p + got, size - got);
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

bool Socket::is_open() const {
    return handle_ != no_socket;
}

}  // namespace quorl::net
