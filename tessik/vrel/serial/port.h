// The serial port layer: 115200 baud, 8 data bits, no parity, 2 stop bits, raw, with
// 500 ms read and write timing. platform-posix.cpp and platform-win32.cpp implement it.
#ifndef VREL_SERIAL_PORT_H
#define VREL_SERIAL_PORT_H

#include <stddef.h>
#include <stdint.h>

// A file descriptor on POSIX, a HANDLE on Windows.
typedef intptr_t vrel_serial_handle_t;

// 0 with *port open and exclusively held, or -1 after logging why.
int vrel_serial_port_open(const char* path, vrel_serial_handle_t* port);
int vrel_serial_port_close(vrel_serial_handle_t port);
// Discards unread input and unsent output.
int vrel_serial_port_flush(vrel_serial_handle_t port);
// *count: room on entry, bytes read (0 after 500 ms of silence) on success.
int vrel_read_serial_port(vrel_serial_handle_t port, uint8_t* bytes, size_t* count);
// *count: bytes to write on entry, bytes taken on success.
int vrel_serial_port_write(vrel_serial_handle_t port, const uint8_t* bytes, size_t* count);

#endif
