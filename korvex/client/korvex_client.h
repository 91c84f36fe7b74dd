// One bridge connection: the device and server taken from a device URI (or a plain host),
// the protocol version it speaks, its link in the registry, and the exchanges of one
// request and its reply.
//
// One exchange at a time: threads that share a connection take turns for whole exchanges
// (request, reply and its reading), so each reads its own reply; the receive buffer and
// last error serve the exchange that ran last. The calling thread reads the reply from
// the link itself (Quorl_helper::call).
#ifndef KORVEX_CLIENT_KORVEX_CLIENT_H
#define KORVEX_CLIENT_KORVEX_CLIENT_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge_protocol.h"
#include "korvex.h"
#include "link/link_policy.h"

class Korvex_client {
public:
    static constexpr unsigned int RECEIVE_TIMEOUT_MS = 3000;
    static constexpr unsigned int LAST_PROTOCOL_VERSION = 3;
    // Host and adapter texts: at most this many characters.
    static constexpr size_t TEXT_LIMIT = 64;
    // The most devices a server may offer: clients take enumeration replies up to that many.
    static constexpr size_t LARGEST_ENUMERATION = 65536;
    // The longest bridge packets: requests carry at most a 255-byte payload and a 32-byte
    // header; the longest reply is an enumeration of LARGEST_ENUMERATION devices (40 bytes,
    // and 12 a device, in version 3). Each side's node refuses longer frames
    // (Quorl::set_largest_packet): such a frame ends its link.
    static constexpr size_t LARGEST_REQUEST = 4096;
    static constexpr size_t LARGEST_REPLY = 40 + 12 * LARGEST_ENUMERATION;

    // adapter null: addr is a device URI (a URI that does not parse leaves host and device
    // empty). Otherwise addr is a plain host. Texts are cut at TEXT_LIMIT characters.
    Korvex_client(const char* addr, const char* adapter);
    // Still linked (a failed open): the link and its registration go too.
    ~Korvex_client();
    Korvex_client(const Korvex_client&) = delete;
    Korvex_client& operator=(const Korvex_client&) = delete;

    bool open_connection();
    bool open_device();
    bool close_connection_device();
    bool exec_version_request(korvex_version_t* ver);
    bool exec_enumerate(char** result, unsigned int* count);
    std::vector<unsigned char> send_data_and_receive(std::vector<unsigned char> req,
                                                     unsigned int resp_len);
    bool _send_and_receive(std::vector<unsigned char>& packet);
    void disconnect();
    bool is_connected();
    // The link's version (described or hardened); throws std::out_of_range when no link is
    // open.
    quorl::LinkVersion link_version() const;
    void decrement_server_protocol_version();
    // Byte 3 of the last reply; 0 for a reply shorter than 4 bytes.
    unsigned int get_proto_version_of_the_recv_message() const;
    void clr_errors() { _last_error = 0; }
    unsigned int get_last_error() const { return _last_error; }
    // No message has a detail, so text is not kept.
    void _set_last_error(unsigned int code, const char* text);
    // The handle once the connection is open (add_handle), before that the link id.
    korvex_conn_t to_korvex_conn_t() const;
    // An opened connection: registered under a handle that outlives its links.
    void register_handle();

    const char* host() const { return _host; }
    const char* adapter() const { return _adapter; }
    unsigned int protocol_version() const { return _protocol_version; }
    const korvex_device_t& device() const { return _device; }

    static const char* kvc_get_err_expl(unsigned int code);
    static unsigned int kvc_set_base_protocol_version(korvex_version_t ver);
    static korvex_version_t kvc_get_connection_protocol_version(const korvex_conn_t* conn);
    static korvex_version_t kvc_get_last_protocol_version();
    static korvex_version_t kvc_get_version();
    static unsigned int kvc_request_response(const korvex_conn_t* conn, const unsigned char* req,
                                             unsigned int req_len, unsigned char* resp,
                                             unsigned int resp_len);
    static unsigned int kvc_close_connection_device(const korvex_conn_t* conn);
    static void kvc_free_enumerate_devices(char* result);
    // The registered connection of conn_id, or null.
    static Korvex_client* _get_client_as_free(unsigned int conn_id);

    // The version a new connection tries first.
    static unsigned int _server_base_protocol_version;

private:
    friend class Quorl_helper;

    // A reply taken apart; type 250 (a protocol 3 error) leaves its code in the last error.
    struct Reply {
        std::unique_ptr<BridgeProtocol> protocol;
        unsigned int type = 0;
        std::vector<unsigned char> body;
    };

    // An open connection whose link has ended: one attempt to open a link and the device
    // again, in the version negotiated before. A failure writes a log line only when it
    // begins a run of failures.
    bool reopen();
    // A call failed for want of a link: the first of a run writes one line (unless
    // line_written: the failure wrote its own), the rest none until a call works.
    void begin_failure_run(bool line_written);
    std::vector<unsigned char> received_copy() const;
    // Sends request and waits for the reply; an empty request (the version has no such
    // request) records 1.
    bool transact(std::vector<unsigned char>& request);
    // Parses the reply to a request of request_type; it must answer that type (else 13).
    // compare_version: a reply in another version is adopted (8) when this library speaks
    // it, else malformed (12).
    bool parse_reply(unsigned int request_type, std::unique_ptr<BridgeProtocol> protocol,
                     bool compare_version, Reply& reply);
    bool exchange(std::vector<unsigned char> request, std::unique_ptr<BridgeProtocol> protocol,
                  bool compare_version, Reply& reply);
    // The protocol object of the current version, or null with 1 recorded.
    std::unique_ptr<BridgeProtocol> make_protocol();

    unsigned int _protocol_version;
    unsigned int _conn_id = 0;  // the link
    unsigned int _handle = 0;   // the open connection's name in the C API
    korvex_device_t _device{};
    const unsigned int _receive_timeout = RECEIVE_TIMEOUT_MS;
    // Held for a whole exchange, so that two threads on one connection never take each
    // other's reply; before _mutex.
    std::recursive_mutex _exchange_mutex;
    // Under _exchange_mutex: since the last exchange that worked, calls have failed for
    // want of a link.
    bool _failing = false;
    // Under _exchange_mutex: the last exchange's link was lost, and the registry wrote
    // its line.
    bool _loss_logged = false;
    mutable std::mutex _mutex;  // _received
    std::vector<unsigned char> _received;
    unsigned int _last_error = 0;
    char _host[TEXT_LIMIT + 1] = {};
    char _adapter[TEXT_LIMIT + 1] = {};
};

// Whether ver is a protocol version this library speaks: {1..3, 0, 0}.
bool is_protocol_supported_version(const korvex_version_t& ver);

// Loading the library: logging level and base version.
struct kvc_init {
    kvc_init();
    static kvc_init _kvc_i;
};

// Warnings and errors to standard error (output level 4).
void _log_level();

#endif
