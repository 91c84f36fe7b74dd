// A TCP relay on the path between a client and a server node, as an attacker would sit
// there: it accepts one connection, opens one to the server, and passes every byte of both
// directions through a filter of the test's, which may hold bytes back and rewrite them.
#ifndef TESTS_QUORL_RELAY_H
#define TESTS_QUORL_RELAY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace relay {

class Relay {
public:
    // Called on the relay's thread with the bytes of one direction not passed on yet (new
    // ones appended); it may change them in place and returns how many from the front go on.
    using Filter = std::function<std::size_t(std::vector<uint8_t>& held)>;

    // Listens on listen_host at the node port and relays to server_host at the same port.
    // Throws when it cannot listen.
    Relay(const std::string& listen_host, const std::string& server_host, Filter to_server,
          Filter to_client);
    // Ends the relay (both connections closed) and waits for its thread.
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

private:
    void run();

    std::string server_host_;
    Filter to_server_, to_client_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace relay

#endif
