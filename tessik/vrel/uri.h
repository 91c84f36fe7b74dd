// Device URIs: scheme:opaque-path or scheme://host[:port][/path[?name=value]].
#ifndef VREL_URI_H
#define VREL_URI_H

#include <stddef.h>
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

// A URI (or a part of one) as a log line shows it: bytes outside printable ASCII and the
// backslash as \xHH, cut after VREL_URI_LOG_LENGTH bytes of the text with "..." after.
// out (out_size bytes, VREL_URI_LOG_SIZE suffice) always ends in a NUL.
#define VREL_URI_LOG_LENGTH 200
#define VREL_URI_LOG_SIZE (VREL_URI_LOG_LENGTH * 4 + 4)
void vrel_uri_for_log(const char* text, char* out, size_t out_size);

#endif
