/*
 * Trial binds, TCP before UDP, tell whether the port is free, and a poll every 10 ms then tells
 * whether the listeners came up.
 */
#include "port_check.h"

#include "port_check_platform.h"

#include <thread>

namespace ovra {

std::optional<std::string> port_taken(int port) {
    if (auto failure = bind_fails(SOCK_STREAM, port)) return "TCP: " + *failure;
    if (auto failure = bind_fails(SOCK_DGRAM, port)) return "UDP: " + *failure;
    return std::nullopt;
}

bool wait_until_listening(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looking before the deadline test gives even a zero timeout one look.
        if (node_listening(port)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace ovra
