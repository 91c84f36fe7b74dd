#include "vrel/serial/serial.h"

#include <cassert>
#include <new>

#include "vrel/framing.h"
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
int port_close(void* port) {
    return vrel_serial_port_close(handle_of(port));
}

const vrel_port_ops kSerialPortOps = {port_write, port_read, port_flush, port_close,
                                      "receive: zerosync failed."};

void* kind_create(const vrel_uri_t* parsed, const char*) {
    return vrel_device_serial_create(parsed->path);
}

int kind_send_request(void* transport, const uint8_t* request_name, const uint8_t* request,
                      uint8_t request_length, uint8_t* response, uint8_t response_length) {
    return vrel_device_serial_send_request(static_cast<vrel_device_serial_t*>(transport),
                                           request_name, request, request_length, response,
                                           response_length);
}

int kind_destroy(void** transport) {
    auto* device = static_cast<vrel_device_serial_t*>(*transport);
    int result = vrel_device_serial_destroy(&device);
    *transport = nullptr;
    return result;
}

}  // namespace

const vrel_kind_ops vrel_serial_kind = {kind_create, kind_send_request, kind_destroy,
                                        "failed to create serial device"};

vrel_device_serial_t* vrel_device_serial_create(const char* path) {
    auto* device = new (std::nothrow) vrel_device_serial_t();
    if (device == nullptr) return nullptr;
    if (vrel_serial_port_open(path, &device->port) != 0) {
        delete device;
        return nullptr;
    }
    return device;
}

int vrel_device_serial_destroy(vrel_device_serial_t** device) {
    assert(device != NULL && *device != NULL);
    // The descriptor is gone even when close reports a failure, so the object goes too.
    int result = port_close(*device);
    delete *device;
    *device = nullptr;
    return result;
}

int vrel_device_serial_send_request(vrel_device_serial_t* device, const uint8_t* request_name,
                                    const uint8_t* request, uint8_t request_length,
                                    uint8_t* response, uint8_t response_length) {
    assert(device != NULL);
    const vrel_port_t port = {&kSerialPortOps, device};
    return vrel_framing_send_request(&port, request_name, request, request_length, response,
                                     response_length);
}
