// The UDP socket layer: one datagram per write, one datagram per read, from the device's
// address only. platform-posix.cpp and platform-win32.cpp implement it.
#ifndef VREL_UDP_PORT_H
#define VREL_UDP_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "vrel/udp/udp.h"

// Creates the socket and fills the device's address; 0, or -1 after logging why.
int vrel_udp_port_open(const char* host, int32_t port, vrel_device_udp_t* device);
int vrel_udp_port_close(vrel_device_udp_t* device);
// Does nothing: the bytes in the receive buffer stay for the next read.
int vrel_udp_port_flush(vrel_device_udp_t* device);
// Sends *count bytes as one datagram; *count stays as it was.
int vrel_udp_port_write(vrel_device_udp_t* device, const uint8_t* bytes, size_t* count);
// One datagram from the device within 3 seconds; *count: room on entry, length after.
// Datagrams from other addresses are dropped without prolonging the wait.
int vrel_read_udp_port(vrel_device_udp_t* device, uint8_t* bytes, size_t* count);
// The same with a wait of wait_ms (none when 0 or less) in place of the 3 seconds.
int vrel_read_udp_port_within(vrel_device_udp_t* device, uint8_t* bytes, size_t* count,
                              int64_t wait_ms);

#endif
