// One bridge connection: the device and server taken from a device URI (or a plain host),
// the protocol version it speaks, its link in the registry, and the exchanges of one
// request and its reply.
//
// One exchange at a time: threads that share a connection take turns for whole exchanges
// (request, reply and its reading), so each reads its own reply and its own code; the
// receive buffer serves the exchange that runs. The calling thread reads the reply from
// the link itself (Quorl_helper::call). Each operation returns KORVEX_OK or the code of
// its failure.
#ifndef KORVEX_CLIENT_KORVEX_CLIENT_H
#define KORVEX_CLIENT_KORVEX_CLIENT_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge_limits.h"
#include "bridge_protocol.h"
#include "korvex.h"
#include "link/link_policy.h"

class Korvex_client {
public:
    static constexpr unsigned int LAST_PROTOCOL_VERSION = 3;
    // Host and adapter texts: at most this many characters.
    static constexpr size_t TEXT_LIMIT = 64;

    // adapter null: addr is a device URI (a URI that does not parse leaves host and device
    // empty). Otherwise addr is a plain host. Texts are cut at TEXT_LIMIT characters.
    Korvex_client(const char* addr, const char* adapter);
    // Still linked (a failed open): the link and its registration go too.
    ~Korvex_client();
    Korvex_client(const Korvex_client&) = delete;
    Korvex_client& operator=(const Korvex_client&) = delete;

    unsigned int open_connection();
    unsigned int open_device();
    // The link and its registration go, whatever the result.
    unsigned int close_connection_device();
    unsigned int exec_version_request(korvex_version_t* ver);
    unsigned int exec_enumerate(char** result, unsigned int* count);
    // One device command; response receives the reply's body. A connection whose link has
    // ended opens one again first.
    unsigned int send_data_and_receive(std::vector<unsigned char> request, unsigned int resp_len,
                                       std::vector<unsigned char>& response);
    void disconnect();
    // The link's version (described or hardened); throws std::out_of_range when no link is
    // open.
    quorl::LinkVersion link_version() const;
    // The next version to try: one lower, and 3 after 1.
    void decrement_server_protocol_version();
    // The handle once the connection is open (add_handle), before that the link id.
    korvex_conn_t to_korvex_conn_t() const;
    // An opened connection: registered under a handle that outlives its links.
    void register_handle();

    unsigned int protocol_version() const { return protocol_version_; }

    // The version a new connection tries first: KORVEX_ERR_PROTOCOL for one this library
    // does not speak.
    static unsigned int set_base_protocol_version(korvex_version_t ver);
    static unsigned int base_protocol_version();

private:
    // A reply taken apart; type 250 (a protocol 3 error) leaves its code in the last error.
    struct Reply {
        unsigned int type = 0;
        unsigned int value = 0;  // a result, a count or a version
        bool success = false;    // result 1, and not an error reply
        std::vector<unsigned char> body;
    };

    bool is_connected();
    bool send_and_receive(std::vector<unsigned char>& packet);
    // An open connection whose link has ended: one attempt to open a link and the device
    // again, in the version negotiated before. A failure writes a log line only when it
    // begins a run of failures.
    bool reopen();
    // A call failed for want of a link: the first of a run writes one line (unless
    // line_written: the failure wrote its own), the rest none until a call works.
    void begin_failure_run(bool line_written);
    std::vector<unsigned char> received_copy() const;
    // Sends request and waits for the reply; an empty request (the version has no such
    // request) records KORVEX_ERR_PROTOCOL.
    bool transact(std::vector<unsigned char>& request);
    // Parses the reply to a request of request_type; it must answer that type (else
    // KORVEX_ERR_INVALID_PACKET). compare_version: a reply in another version is adopted
    // (KORVEX_ERR_OTHER_PROTOCOL) when this library speaks it, else malformed
    // (KORVEX_ERR_INVALID_FORMAT).
    bool parse_reply(unsigned int request_type, const BridgeProtocol& protocol,
                     bool compare_version, Reply& reply);
    bool exchange(std::vector<unsigned char> request, const BridgeProtocol& protocol,
                  bool compare_version, Reply& reply);
    // The protocol object of the current version, or null with KORVEX_ERR_PROTOCOL recorded.
    std::unique_ptr<BridgeProtocol> make_protocol();

    // Changed under exchange_mutex_; korvex_get_connection_protocol_version reads it from
    // any thread.
    std::atomic<unsigned int> protocol_version_;
    unsigned int link_ = 0;    // the link's id
    unsigned int handle_ = 0;  // the open connection's name in the C API
    korvex_device_t device_{};
    const unsigned int receive_timeout_ = bridge_limits::RECEIVE_TIMEOUT_MS;
    // Held for a whole exchange, so that two threads on one connection never take each
    // other's reply or code; before mutex_.
    std::recursive_mutex exchange_mutex_;
    // Under exchange_mutex_: since the last exchange that worked, calls have failed for
    // want of a link.
    bool failing_ = false;
    // Under exchange_mutex_: the last exchange's link was lost, and the registry wrote
    // its line.
    bool loss_logged_ = false;
    // Under exchange_mutex_: the code of the operation that runs.
    unsigned int last_error_ = KORVEX_OK;
    mutable std::mutex mutex_;  // received_
    std::vector<unsigned char> received_;
    char host_[TEXT_LIMIT + 1] = {};
    char adapter_[TEXT_LIMIT + 1] = {};
};

// Whether ver is a protocol version this library speaks: {1..3, 0, 0}.
bool is_protocol_supported_version(const korvex_version_t& ver);
// The record of a protocol version number: {version, 0, 0}.
korvex_version_t protocol_version_record(unsigned int version);

#endif
