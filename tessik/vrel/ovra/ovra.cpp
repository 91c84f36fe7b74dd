#include "vrel/ovra/ovra.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <new>

#include "korvex.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

constexpr size_t kCodeLength = 4;
constexpr size_t kDeviceDigits = 24;

// The link to the server has ended (the server stopped, the network broke) or the server
// reports the device gone: the device is lost, as a serial port that vanished. The bridge
// opens the link again on a later call.
bool is_lost(unsigned int bridge) {
    return bridge == KORVEX_ERR_CONNECTION || bridge == KORVEX_ERR_SEND ||
           bridge == KORVEX_ERR_DEVICE_LOST;
}

// The device's own failure codes; every code of 0 or more is the server's to give.
bool is_failure_code(int32_t code) {
    return code == VREL_ERROR || code == VREL_VALUE_ERROR || code == VREL_NO_DEVICE ||
           code == VREL_TIMEOUT;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ovra://HOST/DEVICE, DEVICE up to 24 hexadecimal digits, as the bridge library reads it;
// and no port, since every server listens on the node network's one port. The bridge
// would refuse the others only with a code that also stands for a malformed answer, or
// try to reach "HOST:PORT" as a host name.
bool is_ovra_uri(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    constexpr std::string_view kScheme = "ovra://";
    if (text.substr(0, kScheme.size()) != kScheme) return false;
    text.remove_prefix(kScheme.size());
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos ||
        text.substr(0, slash).find(':') != std::string_view::npos)
        return false;
    const std::string_view device = text.substr(slash + 1);
    return device.size() <= kDeviceDigits &&
           std::all_of(device.begin(), device.end(), is_hex_digit);
}

void* kind_create(const vrel_uri_t*, const char* uri) {
    if (!is_ovra_uri(uri)) {
        ZF_LOGE(
            "not an ovra device URI: it reads ovra://HOST/DEVICE, DEVICE up to %d "
            "hexadecimal digits, and names no port",
            static_cast<int>(kDeviceDigits));
        return nullptr;
    }
    auto* connection = new (std::nothrow) korvex_conn_t();
    if (connection == nullptr) return nullptr;
    const unsigned int code = korvex_open_device_connection(uri, connection);
    if (code != 0) {
        // The bridge keeps its code to itself; name it so the caller can tell why (its
        // text is korvex_get_err_expl's).
        // Code 2 on an open is a handshake that gave no link: for an application that sees
        // only this log, the likely cause, which the bridge library's own log names.
        ZF_LOGE("bridge code %u: the bridge library could not open the connection%s", code,
                code == KORVEX_ERR_CONNECTION
                    ? " (the server was reached but gave no link: it did not accept "
                      "this side's key, or did not finish the handshake)"
                    : "");
        delete connection;
        return nullptr;
    }
    return connection;
}

int kind_send_request(void* transport, const uint8_t* request_name, const uint8_t* request,
                      uint8_t request_length, uint8_t* response, uint8_t response_length) {
    if ((request_length != 0 && request == nullptr) ||
        (response_length != 0 && response == nullptr)) {
        ZF_LOGE("can't exchange through an empty buffer");
        return VREL_ERROR;
    }
    uint8_t wire_request[kCodeLength + UINT8_MAX];
    std::memcpy(wire_request, request_name, kCodeLength);
    if (request_length != 0) std::memcpy(wire_request + kCodeLength, request, request_length);

    // A reply too short to carry a code leaves part of VREL_ERROR in its place: its top
    // byte stays 0xFF, so the code is negative and never one of the device's but -1 itself.
    // No byte the caller gets is uninitialised.
    uint8_t wire_response[VREL_OVRA_CODE_LENGTH + UINT8_MAX] = {};
    const int32_t unanswered = VREL_ERROR;
    for (size_t i = 0; i < VREL_OVRA_CODE_LENGTH; ++i) {
        wire_response[i] = static_cast<uint8_t>(static_cast<uint32_t>(unanswered) >> (8 * i));
    }

    unsigned int bridge = korvex_device_request_response(
        static_cast<const korvex_conn_t*>(transport), wire_request, kCodeLength + request_length,
        wire_response, VREL_OVRA_CODE_LENGTH + response_length);
    uint32_t code = 0;
    for (size_t i = 0; i < VREL_OVRA_CODE_LENGTH; ++i) {
        code |= static_cast<uint32_t>(wire_response[i]) << (8 * i);
    }
    if (response_length != 0) {
        std::memcpy(response, wire_response + VREL_OVRA_CODE_LENGTH, response_length);
    }
    if (bridge != 0) {
        // The code tells a lost server from a slow one.
        ZF_LOGE("bridge code %u: the exchange through the bridge failed", bridge);
        return is_lost(bridge) ? VREL_NO_DEVICE : VREL_ERROR;
    }
    const int32_t result = static_cast<int32_t>(code);
    if (result < 0 && !is_failure_code(result)) {
        ZF_LOGE("the server's answer carries no result code of the device (%d)",
                static_cast<int>(result));
        return VREL_ERROR;
    }
    return result;
}

int kind_destroy(void** transport) {
    auto* connection = static_cast<korvex_conn_t*>(*transport);
    unsigned int closed = korvex_close_device_connection(connection);
    // Freed even when the close failed, so an error result leaves nothing to close again.
    delete connection;
    *transport = nullptr;
    return closed == 0 ? VREL_OK : VREL_ERROR;
}

}  // namespace

const vrel_kind_ops vrel_ovra_kind = {kind_create, kind_send_request, kind_destroy,
                                      "failed to create ovra device"};
