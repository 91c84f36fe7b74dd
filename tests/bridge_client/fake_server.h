// A scripted device server for the bridge client's tests: a server node on port 49150
// whose data handler records every request and answers it from a table of rows, one per
// (protocol version, request type). A request without a row goes unanswered.
//
// Replies follow the device server's wire format: a command reply hands the caller the
// device's result code (signed 32-bit little-endian) and then the response payload.
#ifndef TESTS_BRIDGE_CLIENT_FAKE_SERVER_H
#define TESTS_BRIDGE_CLIENT_FAKE_SERVER_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "dev_id.h"
#include "packet_bytes.h"
#include "quorl.h"

namespace fake {

struct Request {
    quorl::conn_id_t link;  // the server's id of the link it came on
    Bytes bytes;
};

// What the server sends back on the request's link; nullopt: nothing (an answer may also
// send on its own, through node()).
using Answer = std::function<std::optional<Bytes>(const Request& request)>;

class FakeServer {
public:
    // Listening when it returns (a probe link has been made).
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    void on(unsigned int version, unsigned int type, Answer answer);
    std::vector<Request> requests();
    // Requests as (version, type), in arrival order.
    std::vector<std::pair<unsigned int, unsigned int>> kinds();
    quorl::Quorl& node() { return *node_; }

private:
    static void handle(quorl::conn_id_t link, std::vector<uint8_t> data,
                       std::chrono::steady_clock::time_point);

    std::unique_ptr<quorl::Quorl> node_;
    std::mutex mutex_;
    std::map<std::pair<unsigned int, unsigned int>, Answer> rows_;
    std::vector<Request> requests_;
};

// Big-endian word at offset; 0 past the end.
unsigned int word_at(const Bytes& packet, std::size_t offset);
Bytes le32(int value);

// The device's part of a command request, by version: the request bytes as the caller
// gave them (v2: code and rest without the length word; v3: the N bytes).
Bytes device_request(unsigned int version, const Bytes& request);
// The identity a request names (v1 and v2: the number only).
DevId device_of(unsigned int version, const Bytes& request);

// Replies of each version. result: the open or close word; code and payload: a command's.
Bytes open_reply(unsigned int version, const DevId& dev, unsigned int result);
Bytes close_reply(unsigned int version, const DevId& dev);
Bytes command_reply(unsigned int version, const DevId& dev, int code, const Bytes& payload);
Bytes v1_enum_reply(const std::vector<unsigned int>& numbers);
Bytes v3_enum_reply(const std::vector<DevId>& devices);
Bytes v3_version_reply();
Bytes v3_error_reply(const DevId& dev, unsigned int code);

// Rows for a server that speaks version: opens every device, closes, answers a command with
// code 0 and the device request echoed, enumerates devices (v1 and v3), tells its version (v3).
void understand(FakeServer& server, unsigned int version, const std::vector<DevId>& devices = {});

}  // namespace fake

#endif
