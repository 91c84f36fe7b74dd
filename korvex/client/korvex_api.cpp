// The C API: argument checks, the version negotiation of opening and enumerating, and a
// guard on every function so that no exception leaves the library.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "device_uri.h"
#include "err_strings.h"
#include "korvex.h"
#include "korvex_client.h"
#include "quorl_helper.h"
#include "server_versions.h"

namespace {

// Every exception, bad_alloc above all, becomes KORVEX_ERR_PROTOCOL.
template <class F>
unsigned int guarded(F&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return KORVEX_ERR_PROTOCOL;
    }
}

template <class F>
korvex_version_t guarded_version(F&& fn) noexcept {
    // The return type has no room for an error code, so a failure shows as version 0, 0, 0.
    try {
        return fn();
    } catch (...) {
        return {0, 0, 0};
    }
}

// A plain host or adapter text must fit its field whole: a cut one could name another host.
bool fits(const char* text) {
    // Scanning stops one character past the limit, however long the text is; a text of exactly
    // TEXT_LIMIT characters still passes.
    return strnlen(text, Korvex_client::TEXT_LIMIT + 1) <= Korvex_client::TEXT_LIMIT;
}

// Runs operation on a link of its own in one version after the other, from the base
// version down (3 after 1), while its code is one of steps_down, at most once in each. A
// reply in another version (KORVEX_ERR_OTHER_PROTOCOL) has been adopted: one more link,
// one more try, and no more. The link of the last try stays open.
template <class Operation>
unsigned int negotiate(Korvex_client& client, std::initializer_list<unsigned int> steps_down,
                       Operation operation) {
    const auto steps = [&](unsigned int code) {
        return std::find(steps_down.begin(), steps_down.end(), code) != steps_down.end();
    };
    unsigned int code = KORVEX_OK;
    bool timed_out = false;
    for (unsigned int attempts = Korvex_client::LAST_PROTOCOL_VERSION; attempts > 0; --attempts) {
        code = client.open_connection();
        if (code != KORVEX_OK) return code;
        code = operation();
        timed_out = timed_out || code == KORVEX_ERR_RECEIVE_TIMEOUT;
        if (code == KORVEX_ERR_OTHER_PROTOCOL) {
            client.disconnect();
            code = client.open_connection();
            if (code != KORVEX_OK) return code;
            code = operation();
            break;
        }
        if (!steps(code)) break;
        client.decrement_server_protocol_version();
        client.disconnect();
    }
    // One rule whatever the base version: a server that answered none of the versions
    // tried did not answer, even when the last one tried cannot do the operation.
    if (timed_out && steps(code)) return KORVEX_ERR_RECEIVE_TIMEOUT;
    return code;
}

unsigned int open_with_negotiation(const char* uri, korvex_conn_t* conn) {
    // A URI that does not parse would otherwise go looking for device 0 by broadcast.
    korvex_parsed_uri parsed;
    if (korvex_parse_uri_dev12(uri, &parsed) != 0) return KORVEX_ERR_INVALID_FORMAT;
    auto client = std::make_unique<Korvex_client>(uri, nullptr);
    const unsigned int code =
        negotiate(*client, {KORVEX_ERR_RECEIVE_TIMEOUT}, [&] { return client->open_device(); });
    if (code != KORVEX_OK) return code;  // the object's end takes its link
    client->register_handle();
    *conn = client->to_korvex_conn_t();
    client.release();  // registered under its handle until the close
    return KORVEX_OK;
}

unsigned int enumerate_with_negotiation(const char* addr, const char* adapter, char** result,
                                        unsigned int* count) {
    if (addr == nullptr || !fits(addr) || (adapter != nullptr && !fits(adapter)))
        return KORVEX_ERR_CONNECTION_SETTING;
    Korvex_client client(addr, adapter != nullptr ? adapter : "");
    // Version 2 has no enumeration (KORVEX_ERR_PROTOCOL): the next version may have one.
    const unsigned int code = negotiate(client, {KORVEX_ERR_PROTOCOL, KORVEX_ERR_RECEIVE_TIMEOUT},
                                        [&] { return client.exec_enumerate(result, count); });
    client.disconnect();
    return code;
}

// The connection of conn's handle, or null. The caller must not close it meanwhile.
Korvex_client* find_client(const korvex_conn_t& conn) {
    Korvex_client* found = nullptr;
    Quorl_helper::instance().with_handle(conn.conn_id,
                                         [&](Korvex_client& client) { found = &client; });
    return found;
}

unsigned int request_response(const korvex_conn_t* conn, const unsigned char* req,
                              unsigned int req_len, unsigned char* resp, unsigned int resp_len) {
    if (conn == nullptr || (req == nullptr && req_len != 0)) return KORVEX_ERR_NULL_POINTER;
    Korvex_client* client = find_client(*conn);
    if (client == nullptr) return KORVEX_ERR_CONNECTION;
    std::vector<unsigned char> request;
    if (req_len != 0) request.assign(req, req + req_len);
    std::vector<unsigned char> response;
    const unsigned int code = client->send_data_and_receive(std::move(request), resp_len, response);
    if (resp != nullptr && resp_len != 0 && !response.empty())
        std::memcpy(resp, response.data(), std::min<size_t>(resp_len, response.size()));
    return code;
}

unsigned int close_connection(const korvex_conn_t* conn) {
    if (conn == nullptr) return KORVEX_ERR_NULL_POINTER;
    std::unique_ptr<Korvex_client> client(Quorl_helper::instance().take_handle(conn->conn_id));
    if (client) client->close_connection_device();
    return KORVEX_OK;
}

korvex_version_t connection_protocol_version(const korvex_conn_t* conn) {
    if (conn == nullptr) return {0, 0, 0};
    unsigned int version = Korvex_client::base_protocol_version();
    // Read under the registry's lock: a close on another thread cannot free it meanwhile.
    Quorl_helper::instance().with_handle(
        conn->conn_id, [&](Korvex_client& client) { version = client.protocol_version(); });
    return protocol_version_record(version);
}

}  // namespace

unsigned int korvex_server_versions(const char* addr, korvex_version_t* ver,
                                    quorl::LinkVersion* link) {
    if (addr == nullptr || !fits(addr)) return KORVEX_ERR_CONNECTION_SETTING;
    Korvex_client client(addr, "");
    const unsigned int opened = client.open_connection();
    if (opened != KORVEX_OK) return opened;
    if (link != nullptr) {
        try {
            *link = client.link_version();
        } catch (const std::out_of_range&) {
            client.disconnect();  // the link ended already
            return KORVEX_ERR_CONNECTION;
        }
    }
    const unsigned int code = client.exec_version_request(ver);
    client.disconnect();
    return code;
}

extern "C" {

KORVEX_API unsigned int korvex_open_device_connection(const char* uri, korvex_conn_t* conn) {
    if (conn == nullptr) return KORVEX_ERR_NULL_POINTER;
    // Cleared before any work, so a refused URI or a failed connection leaves zeros and not the
    // caller's old contents.
    std::memset(conn, 0, sizeof *conn);
    return guarded([&] { return open_with_negotiation(uri, conn); });
}

KORVEX_API unsigned int korvex_close_device_connection(const korvex_conn_t* conn) {
    return guarded([&] { return close_connection(conn); });
}

KORVEX_API unsigned int korvex_device_request_response(const korvex_conn_t* conn,
                                                       const unsigned char* req,
                                                       unsigned int req_len, unsigned char* resp,
                                                       unsigned int resp_len) {
    return guarded([&] { return request_response(conn, req, req_len, resp, resp_len); });
}

KORVEX_API const char* korvex_get_err_expl(unsigned int code) {
    return korvex_err_text(code);
}

KORVEX_API unsigned int korvex_enumerate_adapter_devices(const char* addr, const char* adapter,
                                                         char** result, unsigned int* count) {
    if (result) *result = nullptr;
    if (count) *count = 0;
    if (!result || !count) return KORVEX_ERR_NULL_POINTER;
    const unsigned int code =
        guarded([&] { return enumerate_with_negotiation(addr, adapter, result, count); });
    if (code != KORVEX_OK) {
        std::free(*result);
        *result = nullptr;
        *count = 0;
    }
    return code;
}

KORVEX_API void korvex_free_enumerate_devices(char* result) {
    std::free(result);
}

KORVEX_API korvex_version_t korvex_get_last_protocol_version(void) {
    return protocol_version_record(Korvex_client::LAST_PROTOCOL_VERSION);
}

KORVEX_API unsigned int korvex_set_base_protocol_version(korvex_version_t ver) {
    return Korvex_client::set_base_protocol_version(ver);
}

KORVEX_API korvex_version_t korvex_get_connection_protocol_version(const korvex_conn_t* conn) {
    return guarded_version([&] { return connection_protocol_version(conn); });
}

KORVEX_API unsigned int korvex_get_server_last_protocol_version(const char* addr,
                                                                korvex_version_t* ver) {
    if (ver == nullptr) return KORVEX_ERR_NULL_POINTER;
    return guarded([&] { return korvex_server_versions(addr, ver, nullptr); });
}

}  // extern "C"

#if !defined(_WIN32)
KORVEX_CXX_API korvex_version_t korvex_version() {
    // From KORVEX_VERSION in korvex/CMakeLists.txt, which also gives the soname.
    return {KORVEX_VERSION_MAJOR, KORVEX_VERSION_MINOR, KORVEX_VERSION_REVISION};
}
#endif
