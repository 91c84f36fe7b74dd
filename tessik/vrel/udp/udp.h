// The UDP device kind: the framing over one datagram socket, with a ring buffer that
// turns the device's datagrams back into a stream.
#ifndef VREL_UDP_UDP_H
#define VREL_UDP_UDP_H

#include <stddef.h>
#include <stdint.h>

#include "vrel/kind.h"
#include "vrel/ring.h"

#define VREL_UDP_RECEIVE_TIMEOUT_MS 3000
#define VREL_UDP_MAX_DATAGRAM 10000

typedef struct vrel_device_udp {
    intptr_t socket;      // a descriptor on POSIX, a SOCKET on Windows
    uint32_t address_be;  // the device's IPv4 address, network byte order
    uint16_t port_be;     // the device's port, network byte order
    buffer_t* buffer;     // bytes received but not yet read, kept across exchanges
} vrel_device_udp_t;

// host must be a dotted IPv4 address; no name is looked up.
vrel_device_udp_t* vrel_device_udp_create(const char* host, int32_t port);
int vrel_device_udp_destroy(vrel_device_udp_t** device);
int vrel_device_udp_send_request(vrel_device_udp_t* device, const uint8_t* request_name,
                                 const uint8_t* request, uint8_t request_length, uint8_t* response,
                                 uint8_t response_length);

// Delivers exactly *count bytes of the stream, receiving datagrams as needed, or fails
// with the receive's result and takes nothing out of the buffer. It times out 3 seconds
// after the last datagram that brought bytes.
int read_serial_wrapper(vrel_device_udp_t* device, uint8_t* bytes, size_t* count);

extern const vrel_kind_ops vrel_udp_kind;

#endif
