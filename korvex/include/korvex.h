/* korvex: the bridge library's C API.
 *
 * Besides the functions declared here, the Linux build exports its classes and the
 * logging kit's operations (zf_log_*). */
#ifndef KORVEX_H
#define KORVEX_H

#include <stdint.h>

#if defined(_WIN32)
#define KORVEX_API __declspec(dllexport)
#else
#define KORVEX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Identity of one device behind a device server, 12 bytes. */
typedef struct korvex_device_t {
    uint32_t reserve;
    uint16_t VID;
    uint16_t PID;
    uint32_t id;
} korvex_device_t;

#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif
