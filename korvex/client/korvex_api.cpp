// The C API: argument checks, the version negotiation of opening and enumerating, and a
// guard on every function so that no exception leaves the library.
#include <cstring>
#include <memory>
#include <stdexcept>

#include "device_uri.h"
#include "korvex.h"
#include "korvex_client.h"
#include "server_versions.h"

namespace {

// Every exception, bad_alloc above all, becomes code 1.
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
    try {
        return fn();
    } catch (...) {
        return {0, 0, 0};
    }
}

// A plain host or adapter text must fit its field whole: a cut one could name another host.
bool fits(const char* text) {
    return strnlen(text, Korvex_client::TEXT_LIMIT + 1) <= Korvex_client::TEXT_LIMIT;
}

unsigned int open_with_negotiation(const char* uri, korvex_conn_t* conn) {
    // A URI that does not parse would otherwise go looking for device 0 by broadcast.
    korvex_parsed_uri parsed;
    if (korvex_parse_uri_dev12(uri, &parsed) != 0) return KORVEX_ERR_INVALID_FORMAT;
    auto client = std::make_unique<Korvex_client>(uri, nullptr);
    unsigned int result = 0;
    for (unsigned int attempts = Korvex_client::LAST_PROTOCOL_VERSION; attempts > 0; --attempts) {
        if (!client->open_connection()) return client->get_last_error();
        client->clr_errors();
        client->open_device();
        result = client->get_last_error();
        if (result == KORVEX_ERR_OTHER_PROTOCOL) {
            client->clr_errors();
            client->disconnect();
            if (!client->open_connection()) return client->get_last_error();
            client->open_device();
            result = client->get_last_error();
            break;
        }
        if (result != KORVEX_ERR_RECEIVE_TIMEOUT) break;
        client->decrement_server_protocol_version();
        client->disconnect();
    }
    if (result != 0) return result;  // the object's end takes its link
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
    unsigned int code = 0;
    bool timed_out = false;
    for (unsigned int attempts = Korvex_client::LAST_PROTOCOL_VERSION; attempts > 0; --attempts) {
        client.clr_errors();
        if (!client.open_connection()) return client.get_last_error();
        client.exec_enumerate(result, count);
        code = client.get_last_error();
        timed_out = timed_out || code == KORVEX_ERR_RECEIVE_TIMEOUT;
        if (code == KORVEX_ERR_PROTOCOL || code == KORVEX_ERR_RECEIVE_TIMEOUT) {
            client.decrement_server_protocol_version();
            client.disconnect();
            continue;
        }
        if (code == KORVEX_ERR_OTHER_PROTOCOL) {
            client.clr_errors();
            client.disconnect();
            if (!client.open_connection()) return client.get_last_error();
            client.exec_enumerate(result, count);
            code = client.get_last_error();
        }
        break;
    }
    client.disconnect();
    // One rule whatever the base version: a server that answered none of the versions
    // tried did not answer (7), even when the last one tried (2) cannot enumerate (1).
    if (code == KORVEX_ERR_PROTOCOL && timed_out) return KORVEX_ERR_RECEIVE_TIMEOUT;
    return code;
}

}  // namespace

unsigned int korvex_server_versions(const char* addr, korvex_version_t* ver,
                                    quorl::LinkVersion* link) {
    if (addr == nullptr || !fits(addr)) return KORVEX_ERR_CONNECTION_SETTING;
    Korvex_client client(addr, "");
    if (!client.open_connection()) return client.get_last_error();
    if (link != nullptr) {
        try {
            *link = client.link_version();
        } catch (const std::out_of_range&) {
            client.disconnect();  // the link ended already
            return KORVEX_ERR_CONNECTION;
        }
    }
    client.exec_version_request(ver);
    const unsigned int code = client.get_last_error();
    client.disconnect();
    return code;
}

extern "C" {

KORVEX_API unsigned int korvex_open_device_connection(const char* uri, korvex_conn_t* conn) {
    if (conn == nullptr) return KORVEX_ERR_NULL_POINTER;
    std::memset(conn, 0, sizeof *conn);
    return guarded([&] { return open_with_negotiation(uri, conn); });
}

KORVEX_API unsigned int korvex_close_device_connection(const korvex_conn_t* conn) {
    return guarded([&] { return Korvex_client::kvc_close_connection_device(conn); });
}

KORVEX_API unsigned int korvex_device_request_response(const korvex_conn_t* conn,
                                                       const unsigned char* req,
                                                       unsigned int req_len, unsigned char* resp,
                                                       unsigned int resp_len) {
    return guarded(
        [&] { return Korvex_client::kvc_request_response(conn, req, req_len, resp, resp_len); });
}

KORVEX_API const char* korvex_get_err_expl(unsigned int code) {
    return Korvex_client::kvc_get_err_expl(code);
}

KORVEX_API unsigned int korvex_enumerate_adapter_devices(const char* addr, const char* adapter,
                                                         char** result, unsigned int* count) {
    if (result) *result = nullptr;
    if (count) *count = 0;
    if (!result || !count) return KORVEX_ERR_NULL_POINTER;
    const unsigned int code =
        guarded([&] { return enumerate_with_negotiation(addr, adapter, result, count); });
    if (code != KORVEX_OK) {
        Korvex_client::kvc_free_enumerate_devices(*result);
        *result = nullptr;
        *count = 0;
    }
    return code;
}

KORVEX_API void korvex_free_enumerate_devices(char* result) {
    Korvex_client::kvc_free_enumerate_devices(result);
}

KORVEX_API korvex_version_t korvex_get_last_protocol_version(void) {
    return Korvex_client::kvc_get_last_protocol_version();
}

KORVEX_API unsigned int korvex_set_base_protocol_version(korvex_version_t ver) {
    return Korvex_client::kvc_set_base_protocol_version(ver);
}

KORVEX_API korvex_version_t korvex_get_connection_protocol_version(const korvex_conn_t* conn) {
    return guarded_version(
        [&] { return Korvex_client::kvc_get_connection_protocol_version(conn); });
}

KORVEX_API unsigned int korvex_get_server_last_protocol_version(const char* addr,
                                                                korvex_version_t* ver) {
    if (ver == nullptr) return KORVEX_ERR_NULL_POINTER;
    return guarded([&] { return korvex_server_versions(addr, ver, nullptr); });
}

}  // extern "C"

#if !defined(_WIN32)
KORVEX_CXX_API korvex_version_t korvex_version() {
    return Korvex_client::kvc_get_version();
}
#endif
