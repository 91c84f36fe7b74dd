/*
 * Adapts the serial port layer to the framing's table of port operations. Creating a transport
 * opens the port, wraps it in a device object and hands that to the framing as an untyped pointer,
 * which the port functions cast back to reach the handle. Destroying the device closes the port
 * and frees the object together.
 */
#include "vrel/serial/serial.h"

#include <cassert>
#include <new>

#include "vrel/framed.h"
#include "vrel/vrel.h"

namespace {

vrel_serial_handle_t handle_of(void* port) {
    return static_cast<vrel_device_serial_t*>(port)->port;
}

int port_write(void* port, const uint8_t* bytes, size_t* count) {
    return vrel_serial_port_write(handle_of(port), bytes, count);
}
int port_read(void* port, uint8_t* bytes, size_t* count) {
    return vrel_read_serial_port(handle_of(port), bytes, count);
}
int port_flush(void* port) {
    return vrel_serial_port_flush(handle_of(port));
}
// Frees the device but clears only the local pointer, so the caller's port must not be used
// afterwards.
int port_close(void* port) {
    auto* device = static_cast<vrel_device_serial_t*>(port);
    return vrel_device_serial_destroy(&device);
}

void* kind_create(const vrel_uri_t* parsed, const char*) {
    vrel_device_serial_t* device = vrel_device_serial_create(parsed->path);
    void* transport = vrel_framed_create(&vrel_serial_port_ops, device);
    // When no transport comes back the device is still owned here, and destroying it closes the
    // port too.
    if (transport == nullptr && device != nullptr) vrel_device_serial_destroy(&device);
    return transport;
}

}  // namespace

// No block write: a serial line has no units to keep apart.
const vrel_port_ops vrel_serial_port_ops = {
    port_write, port_read, port_flush, port_close, "receive: zerosync failed.", nullptr};

const vrel_kind_ops vrel_serial_kind = {kind_create, vrel_framed_send_request, vrel_framed_destroy,
                                        "failed to create serial device"};

vrel_device_serial_t* vrel_device_serial_create(const char* path) {
    auto* device = new (std::nothrow) vrel_device_serial_t();
    if (device == nullptr) return nullptr;
    // A failed open has left no port to close, so only the object is deleted.
    if (vrel_serial_port_open(path, &device->port) != 0) {
        delete device;
        return nullptr;
    }
    return device;
}

int vrel_device_serial_destroy(vrel_device_serial_t** device) {
    assert(device != NULL && *device != NULL);
    // The descriptor is gone even when close reports a failure, so the object goes too.
    int result = vrel_serial_port_close((*device)->port);
    delete *device;
    *device = nullptr;
    return result;
}
