// The node's listeners report nothing when they cannot bind, so the server looks for
// itself: whether the port is free before it starts them, and whether they listen after.
#ifndef OVRA_SERVER_PORT_CHECK_H
#define OVRA_SERVER_PORT_CHECK_H

#include <chrono>
#include <optional>
#include <string>

namespace ovra {

// Why TCP or UDP port is taken on some local address, or nothing when it is free.
std::optional<std::string> port_taken(int port);

// Waits (bounded) until something of this network namespace listens on TCP port and
// holds UDP port on all local addresses.
bool wait_until_listening(int port, std::chrono::milliseconds timeout);

}  // namespace ovra

#endif
