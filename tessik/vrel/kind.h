// What every device kind offers the device object: the three slots of a transport. A
// device holds its kind's table from creation on, so no call looks at the kind again.
#ifndef VREL_KIND_H
#define VREL_KIND_H

#include <stdint.h>

#include "vrel/uri.h"

typedef struct vrel_kind_ops {
    // The transport object for a parsed URI (uri is the caller's text as given), or null.
    void* (*create)(const vrel_uri_t* parsed, const char* uri);
    int (*send_request)(void* transport, const uint8_t* request_name, const uint8_t* request,
                        uint8_t request_length, uint8_t* response, uint8_t response_length);
    // Closes and releases the transport and clears *transport; returns the close's result.
    int (*destroy)(void** transport);
    const char* create_failed_message;
} vrel_kind_ops;

// The table of a kind, or null for VREL_DEVICE_TYPE_UNKNOWN.
const vrel_kind_ops* vrel_kind_of(vrel_device_type type);

#endif
