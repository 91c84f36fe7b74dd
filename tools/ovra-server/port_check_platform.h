// What the port check asks of the system: a trial bind, and whether the node listens
// (the kernel's socket tables on Linux, the IP helper's on Windows).
#ifndef OVRA_SERVER_PORT_CHECK_PLATFORM_H
#define OVRA_SERVER_PORT_CHECK_PLATFORM_H

#include <optional>
#include <string>

#include "net_socket.h"

namespace ovra {

// Why a socket of type (SOCK_STREAM or SOCK_DGRAM) cannot bind port on all local
// addresses the way the node's listeners bind it, or nothing when it can.
std::optional<std::string> bind_fails(int type, int port);

// Whether something listens on TCP port and holds UDP port on all local addresses.
bool node_listening(int port);

}  // namespace ovra

#endif
