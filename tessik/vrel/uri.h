// Device URIs: scheme:opaque-path or scheme://host[:port][/path[?name=value]].
#ifndef VREL_URI_H
#define VREL_URI_H

#include <stdint.h>

#define VREL_URI_FIELD_SIZE 1024

typedef struct vrel_uri {
    char scheme[VREL_URI_FIELD_SIZE];
    char host[VREL_URI_FIELD_SIZE];
    char path[VREL_URI_FIELD_SIZE];
    char param_name[VREL_URI_FIELD_SIZE];
    char param_value[VREL_URI_FIELD_SIZE];
    int32_t port;  // 0 when absent
} vrel_uri_t;

typedef enum vrel_device_type {
    VREL_DEVICE_TYPE_SERIAL = 0,
    VREL_DEVICE_TYPE_OVRA = 1,
    VREL_DEVICE_TYPE_UDP = 2,
    VREL_DEVICE_TYPE_UNKNOWN = 3,
} vrel_device_type;

// Fills parsed (which the caller has zeroed); 0 on success, 1 on failure, after which
// parsed may be partly filled.
int vrel_uri_parse(const char* uri, vrel_uri_t* parsed);

// The part after the host: path, then an optional ?name=value. Same results.
int parse_uri_after_path(const char* text, vrel_uri_t* parsed);

// The kind for a scheme, whatever its letter case.
vrel_device_type get_device_type_from_uri(const char* scheme);

#endif
