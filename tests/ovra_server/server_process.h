// An ovra-server process for one test, and a raw client node that talks to it with
// hand-built bridge packets.
#ifndef TESTS_OVRA_SERVER_SERVER_PROCESS_H
#define TESTS_OVRA_SERVER_SERVER_PROCESS_H

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "packet_bytes.h"
#include "quorl.h"

namespace ovra_test {

using namespace std::chrono_literals;

class ServerProcess {
public:
    // Starts ovra-server with args and waits (bounded) for its ready line; throws with
    // what it wrote when it does not come.
    explicit ServerProcess(const std::vector<std::string>& args);
    tools::ChildProcess& process() { return *process_; }
    const std::string& ready_line() const { return ready_; }

private:
    std::unique_ptr<tools::ChildProcess> process_;
    std::string ready_;
};

// A client node with its replies kept per link, in order: on the built-in users, or as
// the master of key_file.
class RawClient {
public:
    // A client node of that key file (its master is the link's user); none: the built-in users.
    explicit RawClient(const std::string& key_file = "");
    ~RawClient();

    // A new link to the server on 127.0.0.1; fails the test when none can be made.
    quorl::conn_id_t link();
    // The same, or conn_id_invalid when the server refuses it.
    quorl::conn_id_t try_link();
    bool has_link(quorl::conn_id_t link);
    void send(quorl::conn_id_t link, const Bytes& packet);
    // The next reply on link, or nothing within timeout.
    std::optional<Bytes> next(quorl::conn_id_t link, std::chrono::milliseconds timeout = 5s);
    // Sends packet and waits for its reply.
    std::optional<Bytes> ask(quorl::conn_id_t link, const Bytes& packet);
    // Sends packet, then probe, and returns the first reply that comes: the probe's own
    // when packet got none (a link's replies come in the order of its requests).
    std::optional<Bytes> ask_then_probe(quorl::conn_id_t link, const Bytes& packet,
                                        const Bytes& probe);

private:
    quorl::Quorl node_;
};

// Pumps the server's output until its standard error holds text (at most 10 s).
bool wait_for_log(tools::ChildProcess& server, const std::string& text);

// The bytes of a device request: 4-letter code and payload.
Bytes device_request(const std::string& code, const Bytes& payload = {});
// A result code as the reply carries it: signed 32-bit little-endian.
Bytes le_code(int code);
// The simulated instrument's answers (tessik-sim's model).
Bytes sim_identity();
Bytes sim_status_fresh();  // "gsts" of an instrument nobody has changed

}  // namespace ovra_test

#endif
