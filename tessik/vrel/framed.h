// The serial and UDP kinds share one transport: the framing over a port. Their transport
// object is a vrel_port_t, and the port's close releases the port object too.
#ifndef VREL_FRAMED_H
#define VREL_FRAMED_H

#include "vrel/framing.h"

// A transport for port (owned from here on), or null; the caller then still owns port.
void* vrel_framed_create(const vrel_port_ops* ops, void* port);
int vrel_framed_send_request(void* transport, const uint8_t* request_name, const uint8_t* request,
                             uint8_t request_length, uint8_t* response, uint8_t response_length);
// Closes the port and releases the transport; returns the close's result.
int vrel_framed_destroy(void** transport);

#endif
