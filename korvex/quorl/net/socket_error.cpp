/*
 * Turns a socket error code into a thrown SocketError carrying its text.
 */
#include "socket_error.h"

#include "socket.h"

namespace quorl::net {

void throw_socket_error(const char* operation, int code) {
    throw SocketError(operation, code, error_text(code));
}

}  // namespace quorl::net
