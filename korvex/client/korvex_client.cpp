#include "korvex_client.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dev_uris.h"
#include "device_uri.h"
#include "err_strings.h"
#include "quorl_helper.h"

unsigned int Korvex_client::_server_base_protocol_version = 1;

namespace {

// From KORVEX_VERSION in korvex/CMakeLists.txt, which also gives the soname.
const korvex_version_t LIBRARY_VERSION = {KORVEX_VERSION_MAJOR, KORVEX_VERSION_MINOR,
                                          KORVEX_VERSION_REVISION};

// At most Korvex_client::TEXT_LIMIT characters of text (null: empty), NUL-terminated.
void copy_text(char (&field)[Korvex_client::TEXT_LIMIT + 1], const char* text) {
    if (text == nullptr) text = "";
    const size_t len = strnlen(text, Korvex_client::TEXT_LIMIT);
    std::memcpy(field, text, len);
    field[len] = '\0';
}

korvex_version_t protocol_ver(unsigned int version) {
    return {static_cast<uint8_t>(version), 0, 0};
}

// Disconnects when the scope ends, however it ends.
struct DisconnectAtEnd {
    Korvex_client& client;
    ~DisconnectAtEnd() { client.disconnect(); }
};

}  // namespace

bool is_protocol_supported_version(const korvex_version_t& ver) {
    return ver.major >= 1 && ver.major <= Korvex_client::LAST_PROTOCOL_VERSION && ver.minor == 0 &&
           ver.revision == 0;
}

Korvex_client::Korvex_client(const char* addr, const char* adapter)
    : _protocol_version(_server_base_protocol_version) {
    if (adapter != nullptr) {
        copy_text(_host, addr);
        copy_text(_adapter, adapter);
        return;
    }
    korvex_parsed_uri parsed;
    if (korvex_parse_uri_dev12(addr, &parsed) == 0) {
        copy_text(_host, parsed.host);
        _device = parsed.device;
    }
}

Korvex_client::~Korvex_client() {
    try {
        if (_conn_id != 0) disconnect();
    } catch (...) {
    }
}

bool Korvex_client::open_connection() {
    clr_errors();
    _conn_id = Quorl_helper::instance().connect(this);
    if (_conn_id == 0 && _last_error == 0) _set_last_error(KORVEX_ERR_CONNECTION, nullptr);
    return _conn_id != 0;
}

void Korvex_client::disconnect() {
    Quorl_helper::instance().disconnect(_conn_id);
    _conn_id = 0;
}

quorl::LinkVersion Korvex_client::link_version() const {
    quorl::Quorl* node = Quorl_helper::instance_quorl();
    if (node == nullptr) throw std::out_of_range("no node");
    return node->link_version(_conn_id);
}

bool Korvex_client::is_connected() {
    return _conn_id != 0 && Quorl_helper::instance().is_connected(_conn_id);
}

void Korvex_client::decrement_server_protocol_version() {
    _protocol_version = _protocol_version < 2 ? LAST_PROTOCOL_VERSION : _protocol_version - 1;
}

void Korvex_client::_set_last_error(unsigned int code, const char*) {
    _last_error = code;
}

korvex_conn_t Korvex_client::to_korvex_conn_t() const {
    korvex_conn_t conn;
    conn.conn_id = _handle != 0 ? _handle : _conn_id;
    conn.proto_ver = protocol_ver(_protocol_version);
    return conn;
}

void Korvex_client::register_handle() {
    _handle = Quorl_helper::instance().add_handle(this, _conn_id);
}

std::vector<unsigned char> Korvex_client::received_copy() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _received;
}

unsigned int Korvex_client::get_proto_version_of_the_recv_message() const {
    return packet_version(received_copy());
}

bool Korvex_client::_send_and_receive(std::vector<unsigned char>& packet) {
    const std::lock_guard<std::recursive_mutex> turn(_exchange_mutex);
    _loss_logged = false;
    // A link the registry no longer has has ended (its disconnect notifier has run): no
    // reply can come, as for a link lost during the call.
    const bool registered = Quorl_helper::instance().is_connected(_conn_id);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(_receive_timeout);
    quorl::CallOutcome outcome = Quorl_helper::instance().call(_conn_id, packet, deadline);
    switch (outcome.status) {
        case quorl::CallOutcome::Status::reply: {
            std::lock_guard<std::mutex> lock(_mutex);
            _received = std::move(outcome.reply);
            return true;
        }
        case quorl::CallOutcome::Status::not_sent:
            _set_last_error(registered ? KORVEX_ERR_SEND : KORVEX_ERR_CONNECTION, nullptr);
            return false;
        case quorl::CallOutcome::Status::lost:
            _loss_logged = true;
            _set_last_error(KORVEX_ERR_CONNECTION, nullptr);
            return false;
        case quorl::CallOutcome::Status::timed_out:
            break;
    }
    _set_last_error(KORVEX_ERR_RECEIVE_TIMEOUT, nullptr);
    return false;
}

std::unique_ptr<BridgeProtocol> Korvex_client::make_protocol() {
    std::unique_ptr<BridgeProtocol> protocol = protocol_for_version(_protocol_version);
    if (!protocol) _set_last_error(KORVEX_ERR_PROTOCOL, nullptr);
    return protocol;
}

bool Korvex_client::transact(std::vector<unsigned char>& request) {
    if (request.empty()) {
        _set_last_error(KORVEX_ERR_PROTOCOL, nullptr);
        return false;
    }
    return _send_and_receive(request);
}

bool Korvex_client::parse_reply(unsigned int request_type, std::unique_ptr<BridgeProtocol> protocol,
                                bool compare_version, Reply& reply) {
    const std::vector<unsigned char> packet = received_copy();
    if (compare_version) {
        const unsigned int version = packet_version(packet);
        if (version != _protocol_version) {
            // Adopting a version nobody speaks would only fail later, less clearly.
            if (!is_protocol_supported_version(protocol_ver(version))) {
                _set_last_error(KORVEX_ERR_INVALID_FORMAT, nullptr);
                return false;
            }
            _protocol_version = version;
            _set_last_error(KORVEX_ERR_OTHER_PROTOCOL, nullptr);
            return false;
        }
    }
    Parsed parsed;
    const unsigned int code = protocol->parse_reply(packet, parsed);
    if (code != KORVEX_OK) {
        _set_last_error(code, nullptr);
        return false;
    }
    const unsigned int error = protocol->error_of(request_type, parsed);
    // A reply of another exchange (an open reply to a command, say) answers nothing here.
    if (parsed.type != reply_type(request_type) && error == KORVEX_OK) {
        _set_last_error(KORVEX_ERR_INVALID_PACKET, nullptr);
        return false;
    }
    if (error != KORVEX_OK) _set_last_error(error, nullptr);
    reply.type = parsed.type;
    reply.body = std::move(parsed.body);
    reply.protocol = std::move(protocol);
    return true;
}

bool Korvex_client::exchange(std::vector<unsigned char> request,
                             std::unique_ptr<BridgeProtocol> protocol, bool compare_version,
                             Reply& reply) {
    const unsigned int request_type = packet_type(request);
    return transact(request) &&
           parse_reply(request_type, std::move(protocol), compare_version, reply);
}

bool Korvex_client::open_device() {
    const std::lock_guard<std::recursive_mutex> turn(_exchange_mutex);
    clr_errors();
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return false;
    std::vector<unsigned char> request = protocol->create_open_request(_device, _receive_timeout);
    Reply reply;
    if (!exchange(std::move(request), std::move(protocol), true, reply)) return false;
    if (!reply.protocol->translate_response(reply.type)) {
        _set_last_error(KORVEX_ERR_DEVICE_NOT_OPENED, nullptr);
        return false;
    }
    return true;
}

void Korvex_client::begin_failure_run(bool line_written) {
    // One line for a run of failures: a program that keeps calling a server that is down
    // would otherwise write one for every call.
    if (!_failing && !line_written) Quorl_helper::log_link_lost(_host, _last_error);
    _failing = true;
}

bool Korvex_client::reopen() {
    if (_handle == 0) return false;  // never opened: nothing to open again
    disconnect();
    _conn_id = Quorl_helper::instance().connect(this, true);
    if (_conn_id == 0 || !open_device()) {
        if (_last_error == 0) _set_last_error(KORVEX_ERR_CONNECTION, nullptr);
        begin_failure_run(_conn_id != 0 && _loss_logged);
        disconnect();
        return false;
    }
    clr_errors();
    return true;
}

std::vector<unsigned char> Korvex_client::send_data_and_receive(std::vector<unsigned char> req,
                                                                unsigned int resp_len) {
    const std::lock_guard<std::recursive_mutex> turn(_exchange_mutex);
    clr_errors();
    if (!is_connected() && !reopen()) {
        _set_last_error(KORVEX_ERR_CONNECTION, nullptr);
        return {};
    }
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return {};
    std::vector<unsigned char> request =
        protocol->create_cmd_request(_device, _receive_timeout, &req, resp_len);
    Reply reply;
    if (!exchange(std::move(request), std::move(protocol), false, reply)) {
        if (_handle != 0) {
            // Its reply may still come (a network that held it back): on this link it would
            // be taken for the next request's. The next call opens a link of its own instead.
            if (_last_error == KORVEX_ERR_RECEIVE_TIMEOUT) disconnect();
            // A link lost during the call has written the registry's line already.
            if (_last_error == KORVEX_ERR_CONNECTION || _last_error == KORVEX_ERR_SEND)
                begin_failure_run(_loss_logged);
        }
        return {};
    }
    _failing = false;
    return std::move(reply.body);
}

bool Korvex_client::close_connection_device() {
    const std::lock_guard<std::recursive_mutex> turn(_exchange_mutex);
    clr_errors();
    if (!is_connected()) {
        _set_last_error(KORVEX_ERR_CONNECTION, nullptr);
        return false;
    }
    // The link and its registration go before the object can be freed, whatever happens.
    DisconnectAtEnd at_end{*this};
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return false;
    std::vector<unsigned char> request = protocol->create_close_request(_device, _receive_timeout);
    Reply reply;
    if (!exchange(std::move(request), std::move(protocol), false, reply)) return false;
    return reply.protocol->translate_response(reply.type);
}

bool Korvex_client::exec_version_request(korvex_version_t* ver) {
    const std::lock_guard<std::recursive_mutex> turn(_exchange_mutex);
    clr_errors();
    if (ver == nullptr) {
        _set_last_error(KORVEX_ERR_NULL_POINTER, nullptr);
        return false;
    }
    _protocol_version = LAST_PROTOCOL_VERSION;
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return false;
    std::vector<unsigned char> request = protocol->create_version_request(_receive_timeout);
    const unsigned int request_type = packet_type(request);
    if (!transact(request)) return false;
    Reply reply;
    if (!parse_reply(request_type, std::move(protocol), false, reply)) {
        _set_last_error(KORVEX_ERR_PROTOCOL, nullptr);
        return false;
    }
    // A version reply is one of the version asked in, and its word a version number (a
    // byte); an error reply's code stays the result.
    const unsigned int word = reply.protocol->get_result_error();
    const bool error_reply = reply.type == PT_V3_ERROR_REPLY;
    if (!error_reply &&
        (packet_version(received_copy()) != LAST_PROTOCOL_VERSION || word > 0xFFu)) {
        _set_last_error(KORVEX_ERR_INVALID_FORMAT, nullptr);
        return false;
    }
    *ver = protocol_ver(word & 0xFFu);
    return true;
}

bool Korvex_client::exec_enumerate(char** result, unsigned int* count) {
    const std::lock_guard<std::recursive_mutex> turn(_exchange_mutex);
    clr_errors();
    if (result) *result = nullptr;
    if (count) *count = 0;
    if (!result || !count) {
        _set_last_error(KORVEX_ERR_NULL_POINTER, nullptr);
        return false;
    }
    std::unique_ptr<BridgeProtocol> protocol = make_protocol();
    if (!protocol) return false;
    std::vector<unsigned char> request = protocol->create_enum_request(_receive_timeout);
    Reply reply;
    if (!exchange(std::move(request), std::move(protocol), true, reply)) return false;
    // An error reply lists nothing; its code is the result.
    if (reply.type == PT_V3_ERROR_REPLY) return false;
    const unsigned int devices = reply.protocol->get_result_error();
    if (reply.body.size() != static_cast<size_t>(devices) * DEV_URI_ID_SIZE) {
        _set_last_error(KORVEX_ERR_INVALID_FORMAT, nullptr);
        return false;
    }
    if (devices != 0) {
        // The identities came in one packet, so this is bounded by what arrived.
        const std::string list = ovra_dev_uris(_host, reply.body, devices);
        char* block = static_cast<char*>(std::malloc(list.size()));
        // Thrown, not recorded: code 1 would send the caller on to the next version.
        if (block == nullptr) throw std::bad_alloc();
        std::memcpy(block, list.data(), list.size());
        *result = block;
    }
    *count = devices;
    return true;
}

const char* Korvex_client::kvc_get_err_expl(unsigned int code) {
    return korvex_err_text(code);
}

unsigned int Korvex_client::kvc_set_base_protocol_version(korvex_version_t ver) {
    if (!is_protocol_supported_version(ver)) return KORVEX_ERR_PROTOCOL;
    _server_base_protocol_version = ver.major;
    return KORVEX_OK;
}

korvex_version_t Korvex_client::kvc_get_connection_protocol_version(const korvex_conn_t* conn) {
    if (conn == nullptr) return {0, 0, 0};
    std::lock_guard<std::mutex> lock(Quorl_helper::_map_mutex);
    auto it = Quorl_helper::_handles.find(conn->conn_id);
    return protocol_ver(it != Quorl_helper::_handles.end() ? it->second->_protocol_version
                                                           : _server_base_protocol_version);
}

korvex_version_t Korvex_client::kvc_get_last_protocol_version() {
    return protocol_ver(LAST_PROTOCOL_VERSION);
}

korvex_version_t Korvex_client::kvc_get_version() {
    return LIBRARY_VERSION;
}

unsigned int Korvex_client::kvc_request_response(const korvex_conn_t* conn,
                                                 const unsigned char* req, unsigned int req_len,
                                                 unsigned char* resp, unsigned int resp_len) {
    if (conn == nullptr || (req == nullptr && req_len != 0)) return KORVEX_ERR_NULL_POINTER;
    Korvex_client* client = _get_client_as_free(conn->conn_id);
    if (client == nullptr) return KORVEX_ERR_CONNECTION;
    std::vector<unsigned char> request;
    if (req_len != 0) request.assign(req, req + req_len);
    // The code read below is this exchange's, not that of another thread on the connection.
    const std::lock_guard<std::recursive_mutex> turn(client->_exchange_mutex);
    const std::vector<unsigned char> response =
        client->send_data_and_receive(std::move(request), resp_len);
    if (resp != nullptr && resp_len != 0 && !response.empty())
        std::memcpy(resp, response.data(), std::min<size_t>(resp_len, response.size()));
    return client->get_last_error();
}

unsigned int Korvex_client::kvc_close_connection_device(const korvex_conn_t* conn) {
    if (conn == nullptr) return KORVEX_ERR_NULL_POINTER;
    std::unique_ptr<Korvex_client> client(Quorl_helper::instance().take_handle(conn->conn_id));
    if (client) client->close_connection_device();
    return KORVEX_OK;
}

void Korvex_client::kvc_free_enumerate_devices(char* result) {
    std::free(result);
}

Korvex_client* Korvex_client::_get_client_as_free(unsigned int conn_id) {
    std::lock_guard<std::mutex> lock(Quorl_helper::_map_mutex);
    auto it = Quorl_helper::_handles.find(conn_id);
    return it == Quorl_helper::_handles.end() ? nullptr : it->second;
}
