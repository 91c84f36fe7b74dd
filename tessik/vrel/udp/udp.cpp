#include "vrel/udp/udp.h"

#include <cassert>
#include <chrono>
#include <new>

#include "vrel/framing.h"
#include "vrel/udp/port.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

vrel_device_udp_t* device_of(void* port) {
    return static_cast<vrel_device_udp_t*>(port);
}

int port_write(void* port, const uint8_t* bytes, size_t* count) {
    return vrel_udp_port_write(device_of(port), bytes, count);
}
int port_read(void* port, uint8_t* bytes, size_t* count) {
    return read_serial_wrapper(device_of(port), bytes, count);
}
int port_flush(void* port) {
    return vrel_udp_port_flush(device_of(port));
}
int port_close(void* port) {
    return vrel_udp_port_close(device_of(port));
}

const vrel_port_ops kUdpPortOps = {port_write, port_read, port_flush, port_close,
                                   "receive: zerosync failed, nevermind"};

void* kind_create(const vrel_uri_t* parsed, const char*) {
    return vrel_device_udp_create(parsed->host, parsed->port);
}

int kind_send_request(void* transport, const uint8_t* request_name, const uint8_t* request,
                      uint8_t request_length, uint8_t* response, uint8_t response_length) {
    return vrel_device_udp_send_request(device_of(transport), request_name, request, request_length,
                                        response, response_length);
}

int kind_destroy(void** transport) {
    auto* device = device_of(*transport);
    int result = vrel_device_udp_destroy(&device);
    *transport = nullptr;
    return result;
}

}  // namespace

const vrel_kind_ops vrel_udp_kind = {kind_create, kind_send_request, kind_destroy,
                                     "failed to create udp device"};

int vrel_udp_port_flush(vrel_device_udp_t*) {
    return VREL_OK;
}

vrel_device_udp_t* vrel_device_udp_create(const char* host, int32_t port) {
    ZF_LOGD("UDP device host %s port %i", host, static_cast<int>(port));
    if (port <= 0) {
        ZF_LOGE("invalid port %i", static_cast<int>(port));
        return nullptr;
    }
    auto* device = new (std::nothrow) vrel_device_udp_t();
    if (device == nullptr) return nullptr;
    if (vrel_udp_port_open(host, port, device) != 0) {
        delete device;
        return nullptr;
    }
    device->buffer = new (std::nothrow) buffer_t;
    if (device->buffer == nullptr) {
        vrel_udp_port_close(device);
        delete device;
        return nullptr;
    }
    buffer_init(device->buffer);
    return device;
}

int vrel_device_udp_destroy(vrel_device_udp_t** device) {
    assert(device != NULL && *device != NULL);
    vrel_udp_port_close(*device);
    delete (*device)->buffer;
    delete *device;
    *device = nullptr;
    return VREL_OK;
}

int vrel_device_udp_send_request(vrel_device_udp_t* device, const uint8_t* request_name,
                                 const uint8_t* request, uint8_t request_length, uint8_t* response,
                                 uint8_t response_length) {
    assert(device != NULL);
    const vrel_port_t port = {&kUdpPortOps, device};
    return vrel_framing_send_request(&port, request_name, request, request_length, response,
                                     response_length);
}

int vrel_read_udp_port(vrel_device_udp_t* device, uint8_t* bytes, size_t* count) {
    return vrel_read_udp_port_within(device, bytes, count, VREL_UDP_RECEIVE_TIMEOUT_MS);
}

int read_serial_wrapper(vrel_device_udp_t* device, uint8_t* bytes, size_t* count) {
    using clock = std::chrono::steady_clock;
    const auto wait = std::chrono::milliseconds(VREL_UDP_RECEIVE_TIMEOUT_MS);
    // Only a datagram that adds to the stream restarts the wait: empty ones (or ones
    // that do not fit) would otherwise keep the read, and the device lock, for ever.
    auto deadline = clock::now() + wait;
    uint8_t datagram[VREL_UDP_MAX_DATAGRAM];
    while (buffer_size(device->buffer) < *count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        size_t length = sizeof datagram;
        int result = vrel_read_udp_port_within(device, datagram, &length, left.count());
        if (result != VREL_OK) return result;
        if (length > 0 && buffer_push(device->buffer, datagram, length) == 0) {
            deadline = clock::now() + wait;
        }
    }
    return buffer_pop(device->buffer, bytes, count);
}
