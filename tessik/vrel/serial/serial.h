// The serial device kind: the framing over the serial port layer.
#ifndef VREL_SERIAL_SERIAL_H
#define VREL_SERIAL_SERIAL_H

#include "vrel/framing.h"
#include "vrel/kind.h"
#include "vrel/serial/port.h"

typedef struct vrel_device_serial {
    vrel_serial_handle_t port;
} vrel_device_serial_t;

vrel_device_serial_t* vrel_device_serial_create(const char* path);
// Closes the port and releases the object, clearing *device; returns the close's result.
int vrel_device_serial_destroy(vrel_device_serial_t** device);

// The port operations over a vrel_device_serial_t, for the framing.
extern const vrel_port_ops vrel_serial_port_ops;
extern const vrel_kind_ops vrel_serial_kind;

#endif
