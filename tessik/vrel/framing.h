// The device protocol over a byte stream: command code, payload, CRC; error answers; the
// 10-second budget of each receive and of the leading zero bytes; resynchronisation with zero
// bytes. It runs unchanged over the serial port and over UDP through a table of port operations.
#ifndef VREL_FRAMING_H
#define VREL_FRAMING_H

#include <stddef.h>
#include <stdint.h>

#include "vrel/block.h"

typedef struct vrel_port_ops {
    // Writes up to *count bytes and sets *count to the number taken.
    int (*write)(void* port, const uint8_t* bytes, size_t* count);
    // Reads up to *count bytes and sets *count to the number that came (0 after the port's
    // read timeout). A port may instead fail with VREL_TIMEOUT.
    int (*read)(void* port, uint8_t* bytes, size_t* count);
    int (*flush)(void* port);
    // Closes the port and releases the port object.
    int (*close)(void* port);
    // Logged when the resynchronisation after a time-out fails.
    const char* zerosync_failed_message;
    // Writes every block whole and in order, each as one unit of the port, in as few
    // system calls as the port allows. Null: the framing writes each block with write.
    int (*write_blocks)(void* port, const vrel_block_t* blocks, size_t count);
} vrel_port_ops;

#define VREL_RECEIVE_BUDGET_MS 10000
// All the zero bytes before one answer code together.
#define VREL_ZEROES_BUDGET_MS 10000
#define VREL_RECEIVE_MIN_WAIT_MS 200
#define VREL_SYNC_ZEROES 64
#define VREL_SYNC_ATTEMPTS 4

typedef struct vrel_port {
    const vrel_port_ops* ops;
    void* port;
} vrel_port_t;

// One request and its answer (see vrel_device_send_request).
int vrel_framing_send_request(const vrel_port_t* port, const uint8_t* request_name,
                              const uint8_t* request, uint8_t request_length, uint8_t* response,
                              uint8_t response_length);

// Brings the stream back into step: 0 on success, 1 when the device is lost.
int zerosync(const vrel_port_t* port);

uint16_t get_crc(const uint8_t* bytes, size_t count);

#endif
