// The device access runtime: one device object per open device, reached through three
// calls. Internal to the device library; nothing here is exported.
#ifndef VREL_VREL_H
#define VREL_VREL_H

#include <stdint.h>

#define VREL_OK 0
#define VREL_ERROR (-1)
#define VREL_VALUE_ERROR (-3)
#define VREL_NO_DEVICE (-4)
#define VREL_TIMEOUT (-5)

typedef struct vrel_device vrel_device_t;

// A new device for uri ("com:", "udp:" or "ovra:"), or null after logging why. Serial and
// UDP devices are not contacted.
vrel_device_t* vrel_device_create(const char* uri);

// One request and its answer, under the device lock. request_name is 4 letters without a
// terminator; a length of 0 means no payload (its pointer may then be null). On VREL_OK
// response holds response_length bytes of the answer; otherwise it is unchanged.
int vrel_device_send_request(vrel_device_t* device, const uint8_t* request_name,
                             const uint8_t* request, uint8_t request_length, uint8_t* response,
                             uint8_t response_length);

// Waits for a running exchange, closes the transport and releases the device. *device is
// null afterwards unless the lock could not be destroyed (then the device is untouched).
int vrel_device_destroy(vrel_device_t** device);

#endif
