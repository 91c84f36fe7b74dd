// The UDP socket layer: one datagram per block written, datagrams read from the device's
// address only (from any of its ports). platform-posix.cpp and platform-win32.cpp
// implement it.
#ifndef VREL_UDP_PORT_H
#define VREL_UDP_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "vrel/block.h"

#define VREL_UDP_RECEIVE_TIMEOUT_MS 3000
#define VREL_UDP_MAX_DATAGRAM 10000
// Most datagrams one receive takes: an answer is at most code, payload and CRC.
#define VREL_UDP_DATAGRAMS_PER_RECEIVE 4

// Room for one received datagram, and its length once received.
typedef struct vrel_udp_datagram {
    uint8_t* bytes;
    size_t room;
    size_t length;  // the datagram's own length: above room when it did not fit (bytes lost)
} vrel_udp_datagram_t;

typedef struct vrel_udp_socket {
    intptr_t socket;      // a descriptor on POSIX, a SOCKET on Windows
    uint32_t address_be;  // the device's IPv4 address, network byte order
    uint16_t port_be;     // the device's port, network byte order
    int64_t timeout_ms;   // POSIX: the receive time-out the socket has at the moment
} vrel_udp_socket_t;

// Creates the socket and fills the device's address; 0, or -1 after logging why.
int vrel_udp_port_open(const char* host, int32_t port, vrel_udp_socket_t* udp);
int vrel_udp_port_close(vrel_udp_socket_t* udp);
// Sends *count bytes as one datagram; *count stays as it was.
int vrel_udp_port_write(vrel_udp_socket_t* udp, const uint8_t* bytes, size_t* count);
// Sends each block as one datagram, in order, in as few system calls as the platform
// allows. VREL_NO_DEVICE when the device has answered an earlier datagram with an ICMP
// port unreachable; VREL_ERROR, after logging, when a send fails.
int vrel_udp_port_write_blocks(vrel_udp_socket_t* udp, const vrel_block_t* blocks, size_t count);
// Waits up to wait_ms (not at all when 0 or less) for a datagram from the device, then
// takes without waiting those of the device's datagrams that are already queued, up to
// count in all, in their order; *taken is their number (at least 1 on VREL_OK). Datagrams
// from other addresses are dropped without prolonging the wait. An ICMP port unreachable
// from the device about a datagram sent to it ends the wait at once with VREL_NO_DEVICE;
// ICMP errors from anywhere else are dropped like foreign datagrams. A datagram longer
// than its room is no failure here: its length tells, and the caller judges it. Windows
// takes one datagram per call.
int vrel_read_udp_port_batch_within(vrel_udp_socket_t* udp, vrel_udp_datagram_t* datagrams,
                                    size_t count, size_t* taken, int64_t wait_ms);

// The socket operations a device uses, so that tests can put a socket of their own
// under the stream and run its waits without a network.
typedef struct vrel_udp_socket_ops {
    int (*write)(vrel_udp_socket_t* udp, const uint8_t* bytes, size_t* count);
    int (*write_blocks)(vrel_udp_socket_t* udp, const vrel_block_t* blocks, size_t count);
    int (*read_batch_within)(vrel_udp_socket_t* udp, vrel_udp_datagram_t* datagrams, size_t count,
                             size_t* taken, int64_t wait_ms);
    int (*close)(vrel_udp_socket_t* udp);
} vrel_udp_socket_ops;

// The functions above.
extern const vrel_udp_socket_ops vrel_udp_platform_socket;

#endif
