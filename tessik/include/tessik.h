/* tessik: the device library's C API.
 *
 * Any thread may call any function at any time. Calls on different handles run in
 * parallel; calls on one handle are serialised by the device's own lock. A handle must
 * not be closed while another call on it is still running.
 *
 * Every function that reports a result returns one of the TESSIK_* codes. Output records
 * are written only when the result is TESSIK_OK; after a failure they keep what the
 * caller had put there. */
#ifndef TESSIK_H
#define TESSIK_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#if defined(TESSIK_BUILDING)
#define TESSIK_API __declspec(dllexport)
#else
#define TESSIK_API __declspec(dllimport)
#endif
#else
#define TESSIK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ---------------------------------------------------------------------- */

#define TESSIK_LOGLEVEL_ERROR 1
#define TESSIK_LOGLEVEL_WARNING 2
#define TESSIK_LOGLEVEL_INFO 3
#define TESSIK_LOGLEVEL_DEBUG 4

/* Receives one log line. message is the whole formatted line as wide text, or NULL when
 * the line cannot be converted under the current C locale. It runs on the thread of the
 * call that logged and may itself call tessik_set_logging_callback. */
typedef void (*tessik_logging_callback_t)(int level, const wchar_t* message, void* user_data);

/* Installs callback with its user_data for every later line; NULL switches logging off.
 * Nothing is logged until a callback is installed. */
TESSIK_API void tessik_set_logging_callback(tessik_logging_callback_t callback, void* user_data);

/* Write lines of level TESSIK_LOGLEVEL_WARNING and TESSIK_LOGLEVEL_ERROR to standard error
 * ("%ls\n", wide or narrow stream) and ignore the rest; a NULL message prints as
 * "(unconvertible log line)". user_data is not used. */
TESSIK_API void tessik_logging_callback_stderr_wide(int level, const wchar_t* message,
                                                    void* user_data);
TESSIK_API void tessik_logging_callback_stderr_narrow(int level, const wchar_t* message,
                                                      void* user_data);

#ifdef __cplusplus
}
#endif

#endif
