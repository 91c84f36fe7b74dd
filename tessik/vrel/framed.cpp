/*
 * Fits the framing to the untyped transport slots of a device kind: a small heap object pairs a
 * port with its operations, and the other two functions cast it back.
 */
#include "vrel/framed.h"

#include <new>

void* vrel_framed_create(const vrel_port_ops* ops, void* port) {
    // Lets a caller pass on the result of a failed port creation unchecked.
    if (port == nullptr) return nullptr;
    return new (std::nothrow) vrel_port_t{ops, port};
}

int vrel_framed_send_request(void* transport, const uint8_t* request_name, const uint8_t* request,
                             uint8_t request_length, uint8_t* response, uint8_t response_length) {
    return vrel_framing_send_request(static_cast<const vrel_port_t*>(transport), request_name,
                                     request, request_length, response, response_length);
}

int vrel_framed_destroy(void** transport) {
    auto* port = static_cast<vrel_port_t*>(*transport);
    int result = port->ops->close(port->port);
    delete port;
    *transport = nullptr;
    return result;
}
