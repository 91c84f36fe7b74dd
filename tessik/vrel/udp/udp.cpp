#include "vrel/udp/udp.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "vrel/clock.h"
#include "vrel/framed.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

vrel_device_udp_t* device_of(void* port) {
    return static_cast<vrel_device_udp_t*>(port);
}

int port_write(void* port, const uint8_t* bytes, size_t* count) {
    vrel_device_udp_t* device = device_of(port);
    return device->ops->write(&device->socket, bytes, count);
}
int port_write_blocks(void* port, const vrel_block_t* blocks, size_t count) {
    vrel_device_udp_t* device = device_of(port);
    return device->ops->write_blocks(&device->socket, blocks, count);
}
int port_read(void* port, uint8_t* bytes, size_t* count) {
    return read_serial_wrapper(device_of(port), bytes, count);
}
// Does nothing: the bytes in the receive buffer stay for the next read.
int port_flush(void*) {
    return VREL_OK;
}
int port_close(void* port) {
    auto* device = device_of(port);
    return vrel_device_udp_destroy(&device);
}

// Fills the device's slots: the first datagram that comes within wait_ms and those
// already queued behind it.
int receive_datagrams(vrel_device_udp_t* device, int64_t wait_ms) {
    vrel_udp_received_t* received = device->received;
    for (size_t i = 0; i < VREL_UDP_DATAGRAMS_PER_RECEIVE; ++i) {
        received->datagrams[i] = {received->bytes[i], sizeof received->bytes[i], 0};
    }
    size_t taken = 0;
    int result = device->ops->read_batch_within(&device->socket, received->datagrams,
                                                VREL_UDP_DATAGRAMS_PER_RECEIVE, &taken, wait_ms);
    if (result != VREL_OK) return result;
    received->count = std::min<size_t>(taken, VREL_UDP_DATAGRAMS_PER_RECEIVE);
    received->next = 0;
    return received->count == 0 ? VREL_ERROR : VREL_OK;  // a success brings at least one
}

void* kind_create(const vrel_uri_t* parsed, const char*) {
    vrel_device_udp_t* device = vrel_device_udp_create(parsed->host, parsed->port);
    void* transport = vrel_framed_create(&vrel_udp_port_ops, device);
    if (transport == nullptr && device != nullptr) vrel_device_udp_destroy(&device);
    return transport;
}

}  // namespace

const vrel_udp_socket_ops vrel_udp_platform_socket = {
    vrel_udp_port_write, vrel_udp_port_write_blocks, vrel_read_udp_port_batch_within,
    vrel_udp_port_close};

// kept: peers and users match this text ("nevermind")
const vrel_port_ops vrel_udp_port_ops = {
    port_write,       port_read, port_flush, port_close, "receive: zerosync failed, nevermind",
    port_write_blocks};

const vrel_kind_ops vrel_udp_kind = {kind_create, vrel_framed_send_request, vrel_framed_destroy,
                                     "failed to create udp device"};

vrel_device_udp_t* vrel_device_udp_create(const char* host, int32_t port) {
    ZF_LOGD("UDP device host %s port %i", host, static_cast<int>(port));
    // A port beyond 16 bits would reach the device on whatever its low bits name.
    if (port <= 0 || port > UINT16_MAX) {
        ZF_LOGE("invalid port %i", static_cast<int>(port));
        return nullptr;
    }
    auto* device = new (std::nothrow) vrel_device_udp_t();
    if (device == nullptr) return nullptr;
    device->ops = &vrel_udp_platform_socket;
    if (vrel_udp_port_open(host, port, &device->socket) != 0) {
        delete device;
        return nullptr;
    }
    device->buffer = new (std::nothrow) buffer_t;
    device->received = new (std::nothrow) vrel_udp_received_t();
    if (device->buffer == nullptr || device->received == nullptr) {
        vrel_udp_port_close(&device->socket);
        delete device->received;
        delete device->buffer;
        delete device;
        return nullptr;
    }
    buffer_init(device->buffer);
    return device;
}

int vrel_device_udp_destroy(vrel_device_udp_t** device) {
    assert(device != NULL && *device != NULL);
    (*device)->ops->close(&(*device)->socket);
    delete (*device)->received;
    delete (*device)->buffer;
    delete *device;
    *device = nullptr;
    return VREL_OK;
}

int read_serial_wrapper(vrel_device_udp_t* device, uint8_t* bytes, size_t* count) {
    const vrel_clock_ops* clock = vrel_clock();
    vrel_udp_received_t* received = device->received;
    // Only a datagram that adds to the stream restarts the wait: empty ones (or ones
    // that do not fit) would otherwise keep the read, and the device lock, for ever. The
    // clock is read around receives: what one receive took had all come by its end.
    bool waiting = false;
    int64_t deadline = 0;
    bool known = false;  // whether arrived holds when the slots' datagrams came
    int64_t arrived = 0;
    while (buffer_size(device->buffer) < *count) {
        if (received->next == received->count) {
            const int64_t now = clock->now_ms();
            if (!waiting) deadline = now + VREL_UDP_RECEIVE_TIMEOUT_MS;
            waiting = true;
            int result = receive_datagrams(device, deadline - now);
            if (result != VREL_OK) return result;
            arrived = clock->now_ms();
            known = true;
        }
        const vrel_udp_datagram_t& datagram = received->datagrams[received->next++];
        if (datagram.length > datagram.room) {
            ZF_LOGE("too many data received from socket");
            return VREL_ERROR;
        }
        if (datagram.length > 0 &&
            buffer_push(device->buffer, datagram.bytes, datagram.length) == 0) {
            // One left from an earlier read counts as taken now, as from the socket.
            deadline = (known ? arrived : clock->now_ms()) + VREL_UDP_RECEIVE_TIMEOUT_MS;
            waiting = true;
        }
    }
    return buffer_pop(device->buffer, bytes, count);
}
