#include "korvex_client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dev_uris.h"
#include "device_uri.h"
#include "quorl_helper.h"

namespace {

// The version a new connection tries first; set by any thread.
std::atomic<unsigned int> base_version{1};

// At most Korvex_client::TEXT_LIMIT characters of text (null: empty), NUL-terminated.
void copy_text(char (&field)[Korvex_client::TEXT_LIMIT + 1], const char* text) {
    if (text == nullptr) text = "";
    // Reading stops at the limit, so len is at most 64 and the terminator lands at index 64 at the
    // latest, the last of the 65 elements.
    const size_t len = strnlen(text, Korvex_client::TEXT_LIMIT);
    std::memcpy(field, text, len);
    field[len] = '\0';
}

// Disconnects when the scope ends, however it ends.
struct DisconnectAtEnd {
    // A reference, so the client must outlive the guard. kvc_close_connection_device deletes the
    // client only after the method holding the guard has returned.
    Korvex_client& client;
    ~DisconnectAtEnd() { client.disconnect(); }
};

}  // namespace

korvex_version_t protocol_version_record(unsigned int version) {
    return {static_cast<uint8_t>(version), 0, 0};
}

// Callers check a version here before storing it, which keeps the stored ones within 1 to 3. {3,
// 1, 0} is refused although its major is in range.
bool is_protocol_supported_version(const korvex_version_t& ver) {
    return ver.major >= 1 && ver.major <= Korvex_client::LAST_PROTOCOL_VERSION && ver.minor == 0 &&
           ver.revision == 0;
}

Korvex_client::Korvex_client(const char* addr, const char* adapter)
    : protocol_version_(base_version.load()) {
    if (adapter != nullptr) {
        copy_text(host_, addr);
        copy_text(adapter_, adapter);
        return;
    }
    korvex_parsed_uri parsed;
    if (korvex_parse_uri_dev12(addr, &parsed) == 0) {
        copy_text(host_, parsed.host);
        device_ = parsed.device;
    }
}

Korvex_client::~Korvex_client() {
    try {
        if (link_ != 0) disconnect();
    } catch (...) {
    }
}

unsigned int Korvex_client::open_connection() {
    return Quorl_helper::instance().connect(host_, adapter_, false, link_);
}

void Korvex_client::disconnect() {
    Quorl_helper::instance().disconnect(link_);
    link_ = 0;
}

quorl::LinkVersion Korvex_client::link_version() const {
    quorl::Quorl* node = Quorl_helper::instance().node();
    if (node == nullptr) throw std::out_of_range("no node");
    return node->link_version(link_);
}

bool Korvex_client::is_connected() {
    return link_ != 0 && Quorl_helper::instance().is_connected(link_);
}

void Korvex_client::decrement_server_protocol_version() {
    protocol_version_ = protocol_version_ < 2 ? LAST_PROTOCOL_VERSION : protocol_version_ - 1;
}

korvex_conn_t Korvex_client::to_korvex_conn_t() const {
    korvex_conn_t conn;
    conn.conn_id = handle_ != 0 ? handle_ : link_;
    conn.proto_ver = protocol_version_record(protocol_version_);
    return conn;
}

void Korvex_client::register_handle() {
    handle_ = Quorl_helper::instance().add_handle(this, link_);
}

std::vector<unsigned char> Korvex_client::received_copy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool Korvex_client::send_and_receive(std::vector<unsigned char>& packet) {
    const std::lock_guard<std::recursive_mutex> turn(exchange_mutex_);
    loss_logged_ = false;
    // A link the registry no longer has has ended (its disconnect notifier has run): no
    // reply can come, as for a link lost during the call.
    const bool registered = Quorl_helper::instance().is_connected(link_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(receive_timeout_);
    quorl::CallOutcome outcome = Quorl_helper::instance().call(link_, packet, deadline);
    switch (outcome.status) {
        case quorl::CallOutcome::Status::reply: {
            std::lock_guard<std::mutex> lock(mutex_);
            received_ = std::move(outcome.reply);
            return true;
        }
        case quorl::CallOutcome::Status::not_sent:
            last_error_ = registered ? KORVEX_ERR_SEND : KORVEX_ERR_CONNECTION;
            return false;
        case quorl::CallOutcome::Status::lost:
            loss_logged_ = true;
            last_error_ = KORVEX_ERR_CONNECTION;
            return false;
        case quorl::CallOutcome::Status::timed_out:
            break;
    }
    last_error_ = KORVEX_ERR_RECEIVE_TIMEOUT;
    return false;
}

std::unique_ptr<BridgeProtocol> Korvex_client::make_protocol() {
    std::unique_ptr<BridgeProtocol> protocol = protocol_for_version(protocol_version_);
    if (!protocol) last_error_ = KORVEX_ERR_PROTOCOL;
    return protocol;
}

bool Korvex_client::transact(std::vector<unsigned char>& request) {
    if (request.empty()) {
        last_error_ = KORVEX_ERR_PROTOCOL;
        return false;
    }
    return send_and_receive(request);
}

bool Korvex_client::parse_reply(unsigned int request_type, const BridgeProtocol& protocol,
                                bool compare_version, Reply& reply) {
    const std::vector<unsigned char> packet = received_copy();
    if (compare_version) {
        const unsigned int version = packet_version(packet);
        if (version != protocol_version_) {
            // Adopting a version nobody speaks would only fail later, less clearly.
            if (!is_protocol_supported_version(protocol_version_record(version))) {
                last_error_ = KORVEX_ERR_INVALID_FORMAT;
                return false;
            }
            protocol_version_ = version;
            last_error_ = KORVEX_ERR_OTHER_PROTOCOL;
            return false;
        }
    }
    Parsed parsed;
    const unsigned int code = protocol.parse_reply(packet, parsed);
    if (code != KORVEX_OK) {
        last_error_ = code;
        return false;
    }
    const unsigned int error = protocol.error_of(request_type, parsed);
    // A reply of another exchange (an open reply to a command, say) answers nothing here.
    if (parsed.type != reply_type(request_type) && error == KORVEX_OK) {
        last_error_ = KORVEX_ERR_INVALID_PACKET;
        return false;
    }
    if (error != KORVEX_OK) last_error_ = error;
    reply.type = parsed.type;
    reply.value = parsed.value;
    reply.success = protocol.reports_success(parsed);
    reply.body = std::move(parsed.body);
    return true;
}

bool Korvex_client::exchange(std::vector<unsigned char> request, const BridgeProtocol& protocol,
                             bool compare_version, Reply& reply) {
    const unsigned int request_type = packet_type(request);
    return transact(request) && parse_reply(request_type, protocol, compare_version, reply);
}

unsigned int Korvex_client::open_device() {
    const std::lock_guard<std::recursive_mutex> turn(exchange_mutex_);
    last_error_ = KORVEX_OK;
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return last_error_;
    std::vector<unsigned char> request = protocol->create_open_request(device_);
    Reply reply;
    if (exchange(std::move(request), *protocol, true, reply) && !reply.success)
        last_error_ = KORVEX_ERR_DEVICE_NOT_OPENED;
    return last_error_;
}

void Korvex_client::begin_failure_run(bool line_written) {
    // One line for a run of failures: a program that keeps calling a server that is down
    // would otherwise write one for every call.
    if (!failing_ && !line_written) Quorl_helper::log_link_lost(host_, last_error_);
    failing_ = true;
}

bool Korvex_client::reopen() {
    if (handle_ == 0) return false;  // never opened: nothing to open again
    disconnect();
    unsigned int code = Quorl_helper::instance().connect(host_, adapter_, true, link_);
    if (code == KORVEX_OK) code = open_device();
    if (code != KORVEX_OK) {
        last_error_ = code;
        begin_failure_run(link_ != 0 && loss_logged_);
        disconnect();
        return false;
    }
    last_error_ = KORVEX_OK;
    return true;
}

unsigned int Korvex_client::send_data_and_receive(std::vector<unsigned char> request,
                                                  unsigned int resp_len,
                                                  std::vector<unsigned char>& response) {
    const std::lock_guard<std::recursive_mutex> turn(exchange_mutex_);
    last_error_ = KORVEX_OK;
    response.clear();
    if (!is_connected() && !reopen()) return KORVEX_ERR_CONNECTION;
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return last_error_;
    std::vector<unsigned char> packet = protocol->create_cmd_request(device_, &request, resp_len);
    Reply reply;
    if (!exchange(std::move(packet), *protocol, false, reply)) {
        if (handle_ != 0) {
            // Its reply may still come (a network that held it back): on this link it would
            // be taken for the next request's. The next call opens a link of its own instead.
            if (last_error_ == KORVEX_ERR_RECEIVE_TIMEOUT) disconnect();
            // A link lost during the call has written the registry's line already.
            if (last_error_ == KORVEX_ERR_CONNECTION || last_error_ == KORVEX_ERR_SEND)
                begin_failure_run(loss_logged_);
        }
        return last_error_;
    }
    failing_ = false;
    response = std::move(reply.body);
    return last_error_;
}

unsigned int Korvex_client::close_connection_device() {
    const std::lock_guard<std::recursive_mutex> turn(exchange_mutex_);
    last_error_ = KORVEX_OK;
    if (!is_connected()) return KORVEX_ERR_CONNECTION;
    // The link and its registration go before the object can be freed, whatever happens.
    DisconnectAtEnd at_end{*this};
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return last_error_;
    std::vector<unsigned char> request = protocol->create_close_request(device_);
    Reply reply;
    exchange(std::move(request), *protocol, false, reply);
    return last_error_;
}

unsigned int Korvex_client::exec_version_request(korvex_version_t* ver) {
    const std::lock_guard<std::recursive_mutex> turn(exchange_mutex_);
    last_error_ = KORVEX_OK;
    if (ver == nullptr) return KORVEX_ERR_NULL_POINTER;
    protocol_version_ = LAST_PROTOCOL_VERSION;
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return last_error_;
    std::vector<unsigned char> request = protocol->create_version_request();
    const unsigned int request_type = packet_type(request);
    if (!transact(request)) return last_error_;
    Reply reply;
    if (!parse_reply(request_type, *protocol, false, reply)) return KORVEX_ERR_PROTOCOL;
    // A version reply is one of the version asked in, and its word a version number (a
    // byte); an error reply's code stays the result.
    const unsigned int word = reply.value;
    const bool error_reply = reply.type == PT_V3_ERROR_REPLY;
    if (!error_reply && (packet_version(received_copy()) != LAST_PROTOCOL_VERSION || word > 0xFFu))
        return KORVEX_ERR_INVALID_FORMAT;
    *ver = protocol_version_record(word & 0xFFu);
    return last_error_;
}

unsigned int Korvex_client::exec_enumerate(char** result, unsigned int* count) {
    const std::lock_guard<std::recursive_mutex> turn(exchange_mutex_);
    last_error_ = KORVEX_OK;
    if (result) *result = nullptr;
    if (count) *count = 0;
    if (!result || !count) return KORVEX_ERR_NULL_POINTER;
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return last_error_;
    std::vector<unsigned char> request = protocol->create_enum_request();
    Reply reply;
    if (!exchange(std::move(request), *protocol, true, reply)) return last_error_;
    // An error reply lists nothing; its code is the result.
    if (reply.type == PT_V3_ERROR_REPLY) return last_error_;
    const unsigned int devices = reply.value;
    if (reply.body.size() != static_cast<size_t>(devices) * DEV_URI_ID_SIZE)
        return KORVEX_ERR_INVALID_FORMAT;
    if (devices != 0) {
        // The identities came in one packet, so this is bounded by what arrived.
        const std::string list = ovra_dev_uris(host_, reply.body, devices);
        char* block = static_cast<char*>(std::malloc(list.size()));
        // Thrown, not returned: KORVEX_ERR_PROTOCOL would send the caller on to the next
        // version.
        if (block == nullptr) throw std::bad_alloc();
        std::memcpy(block, list.data(), list.size());
        *result = block;
    }
    *count = devices;
    return last_error_;
}

unsigned int Korvex_client::set_base_protocol_version(korvex_version_t ver) {
    if (!is_protocol_supported_version(ver)) return KORVEX_ERR_PROTOCOL;
    base_version = ver.major;
    return KORVEX_OK;
}

unsigned int Korvex_client::base_protocol_version() {
    return base_version;
}
