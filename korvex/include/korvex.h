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

#ifdef __cplusplus
}
#endif

#endif
