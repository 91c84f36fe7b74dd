// The one error type of the socket layer. It derives from the cipher library's exception
// (type IO_ERROR) so that a link's socket and cipher failures are caught alike.
#ifndef KORVEX_QUORL_NET_SOCKET_ERROR_H
#define KORVEX_QUORL_NET_SOCKET_ERROR_H

#include <string>

#include <cryptopp/cryptlib.h>

namespace quorl::net {

class SocketError : public CryptoPP::Exception {
public:
    SocketError(const std::string& operation, int code, const std::string& text)
        : CryptoPP::Exception(IO_ERROR, operation + ": " + text), code_(code) {}

    // The platform's error number (errno or WSAGetLastError()).
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace quorl::net

#endif
