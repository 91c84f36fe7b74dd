/*
 * Closes plain descriptors and reads errno, which a later library call may overwrite.
 */
#include "net_socket.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tools {

void close_socket(native_socket socket) {
    close(socket);
}

std::string last_socket_error() {
    return std::strerror(errno);
}

void start_sockets() {}

}  // namespace tools
