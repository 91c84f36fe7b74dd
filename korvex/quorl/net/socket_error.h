// The one error type of the socket layer.
#ifndef KORVEX_QUORL_NET_SOCKET_ERROR_H
#define KORVEX_QUORL_NET_SOCKET_ERROR_H

#include <stdexcept>
#include <string>

namespace quorl::net {

class SocketError : public std::runtime_error {
public:
    SocketError(const std::string& operation, int code, const std::string& text)
        : std::runtime_error(operation + ": " + text), code_(code) {}

    // The platform's error number (errno or WSAGetLastError()).
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace quorl::net

#endif
