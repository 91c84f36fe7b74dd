// The UDP device kind: the framing over one datagram socket, with a ring buffer that
// turns the device's datagrams back into a stream.
#ifndef VREL_UDP_UDP_H
#define VREL_UDP_UDP_H

#include <stddef.h>
#include <stdint.h>

#include "vrel/framing.h"
#include "vrel/kind.h"
#include "vrel/ring.h"
#include "vrel/udp/port.h"

// The datagrams that the last receive took and the stream has not reached yet: each is
// read in its turn as if it had just been received.
typedef struct vrel_udp_received {
    uint8_t bytes[VREL_UDP_DATAGRAMS_PER_RECEIVE][VREL_UDP_MAX_DATAGRAM];
    vrel_udp_datagram_t datagrams[VREL_UDP_DATAGRAMS_PER_RECEIVE];
    size_t count;  // taken by the last receive
    size_t next;   // the first one not read
} vrel_udp_received_t;

typedef struct vrel_device_udp {
    vrel_udp_socket_t socket;
    const vrel_udp_socket_ops* ops;  // vrel_udp_platform_socket unless a test put in another
    buffer_t* buffer;                // bytes received but not yet read, kept across exchanges
    vrel_udp_received_t* received;   // datagrams received but not yet read, likewise
} vrel_device_udp_t;

// host must be a dotted IPv4 address; no name is looked up.
vrel_device_udp_t* vrel_device_udp_create(const char* host, int32_t port);
int vrel_device_udp_destroy(vrel_device_udp_t** device);

// Delivers exactly *count bytes of the stream, receiving datagrams as needed (a receive
// takes those already waiting too), or fails with the receive's result and takes nothing
// out of the buffer. It times out 3 seconds after the last datagram that brought bytes.
int read_serial_wrapper(vrel_device_udp_t* device, uint8_t* bytes, size_t* count);

// The port operations over a vrel_device_udp_t, for the framing.
extern const vrel_port_ops vrel_udp_port_ops;
extern const vrel_kind_ops vrel_udp_kind;

#endif
