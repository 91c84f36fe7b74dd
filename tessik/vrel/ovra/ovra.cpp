#include "vrel/ovra/ovra.h"

#include <cstring>
#include <new>

#include "korvex.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

constexpr size_t kCodeLength = 4;

// The link to the server has ended (the server stopped, the network broke) or the server
// reports the device gone: the device is lost, as a serial port that vanished. The bridge
// opens the link again on a later call.
bool is_lost(unsigned int bridge) {
    return bridge == KORVEX_ERR_CONNECTION || bridge == KORVEX_ERR_SEND ||
           bridge == KORVEX_ERR_DEVICE_LOST;
}

bool is_result_code(int32_t code) {
    return code == VREL_OK || code == VREL_ERROR || code == VREL_VALUE_ERROR ||
           code == VREL_NO_DEVICE || code == VREL_TIMEOUT;
}

void* kind_create(const vrel_uri_t*, const char* uri) {
    auto* connection = new (std::nothrow) korvex_conn_t();
    if (connection == nullptr) return nullptr;
    const unsigned int code = korvex_open_device_connection(uri, connection);
    if (code != 0) {
        // The bridge keeps its code to itself; name it so the caller can tell why (its
        // text is korvex_get_err_expl's).
        ZF_LOGE("bridge code %u: the bridge library could not open the connection", code);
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

    // A reply too short to carry a code leaves VREL_ERROR in its place, and no byte the
    // caller gets is uninitialised.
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
    if (bridge != 0) return is_lost(bridge) ? VREL_NO_DEVICE : VREL_ERROR;
    const int32_t result = static_cast<int32_t>(code);
    if (!is_result_code(result)) {
        // Also what a reply shorter than a code leaves: part of VREL_ERROR overwritten.
        ZF_LOGE("the server's answer carries no result code of the device (%d)",
                static_cast<int>(result));
        return VREL_ERROR;
    }
    return result;
}

int kind_destroy(void** transport) {
    auto* connection = static_cast<korvex_conn_t*>(*transport);
    unsigned int closed = korvex_close_device_connection(connection);
    delete connection;
    *transport = nullptr;
    return closed == 0 ? VREL_OK : VREL_ERROR;
}

}  // namespace

const vrel_kind_ops vrel_ovra_kind = {kind_create, kind_send_request, kind_destroy,
                                      "failed to create ovra device"};
