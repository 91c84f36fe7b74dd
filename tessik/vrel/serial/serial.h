// The serial device kind: the framing over the serial port layer.
#ifndef VREL_SERIAL_SERIAL_H
#define VREL_SERIAL_SERIAL_H

#include "vrel/kind.h"
#include "vrel/serial/port.h"

typedef struct vrel_device_serial {
    vrel_serial_handle_t port;
} vrel_device_serial_t;

vrel_device_serial_t* vrel_device_serial_create(const char* path);
// Closes the port and releases the object, clearing *device; returns the close's result.
int vrel_device_serial_destroy(vrel_device_serial_t** device);
int vrel_device_serial_send_request(vrel_device_serial_t* device, const uint8_t* request_name,
                                    const uint8_t* request, uint8_t request_length,
                                    uint8_t* response, uint8_t response_length);

extern const vrel_kind_ops vrel_serial_kind;

#endif
