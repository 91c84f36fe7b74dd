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

/* ---- Result codes ----------------------------------------------------------------- */

#define TESSIK_OK 0
#define TESSIK_ERROR (-1)       /* bad, unknown or closed handle; creation failed; device error */
#define TESSIK_VALUE_ERROR (-3) /* the device rejected the request's values */
#define TESSIK_NO_DEVICE (-4)   /* the device cannot be reached, is locked or has gone */
#define TESSIK_TIMEOUT (-5)     /* the device did not answer within 10 seconds */

/* ---- Records ----------------------------------------------------------------------
 * Every record mirrors its payload on the wire field by field; multi-byte fields travel
 * little-endian. The library copies values and interprets none of them. */

/* Response of "ginf". The texts are copied as sent: one that fills 16 bytes has no
 * terminator. */
typedef struct {
    char Text1[16];
    char Text2[16];
    char Text3[16];
    uint8_t Major1;
    uint8_t Minor1;
    uint16_t Release1;
    uint8_t Major2;
    uint8_t Minor2;
    uint16_t Release2;
    uint8_t Major3;
    uint8_t Minor3;
    uint16_t Release3;
    uint32_t IdentityNumber;
    uint8_t Reserved[8];
} tessik_identity_information_t;

/* Response of "gres" (24 bytes). */
typedef struct {
    uint32_t ValuesA[2];
    uint32_t ValuesB[4];
} tessik_resistances_t;

/* Response of "glbf" (24 bytes): the arrays are split the other way round from
 * tessik_resistances_t. */
typedef struct {
    uint32_t ValuesA[4];
    uint32_t ValuesB[2];
} tessik_last_buffer_t;

/* Response of "gsts" (5 bytes). */
typedef struct {
    uint8_t Status1;
    uint8_t Status2;
    uint16_t Status3;
    uint8_t Status4;
} tessik_status_t;

/* Response of "dbgr" and request of "dbgw" (136 bytes, all sent both ways). */
typedef struct {
    uint8_t Data[128];
    uint8_t Reserved[8];
} tessik_debug_data_t;

/* Response of "gcal" and request of "scal" (4 bytes). */
typedef struct {
    uint8_t Reserved[4];
} tessik_calibration_settings_t;

/* Response of "gagn" and request of "sagn" (2 bytes). */
typedef struct {
    uint8_t GainValues[2];
} tessik_adc_gain_t;

/* Request of "sref" (2 bytes). */
typedef struct {
    uint8_t Value1;
    uint8_t Value2;
} tessik_reference_res_t;

/* Request of "gaof" and "gafs" (2 bytes). */
typedef struct {
    uint8_t Selector1;
    uint8_t Selector2;
} tessik_adc_selector_t;

/* Response of "gaof" and "gafs" (4 bytes). */
typedef struct {
    uint32_t Value;
} tessik_adc_value_t;

/* Request of "aizc" (1 byte). */
typedef struct {
    uint8_t Value;
} tessik_adc_zero_calibration_t;

/* Request of "aifc" (1 byte). */
typedef struct {
    uint8_t Value;
} tessik_adc_fullscale_calibration_t;

/* Request of "sync" (1 byte). */
typedef struct {
    uint8_t Value;
} tessik_synchronization_t;

/* Returns a buffer of at least size bytes that the application owns and frees. */
typedef char* (*tessik_allocator_t)(size_t size);

/* ---- Handles and version ------------------------------------------------------------ */

/* Opens the device named by uri: "com:///dev/ttyUSB0" (serial port, 115200 8N2),
 * "udp://192.0.2.7:5000" (dotted IPv4 address and port) or an "ovra:" bridge URI. Opening
 * does not talk to a serial or UDP device. Returns a new handle (0 or greater) or
 * TESSIK_ERROR; the reason goes to the log. */
TESSIK_API int tessik_open_device(const char* uri);

/* Closes the device of *handle. *handle is left as it was but no longer valid, even when
 * TESSIK_ERROR reports that the port failed to close. TESSIK_ERROR also for a null
 * pointer, a negative, unknown or already closed handle. Must not run while another call
 * on the same handle is still running. */
TESSIK_API int tessik_close_device(int* handle);

/* Writes "0.2.0" with its terminator (6 bytes) into version. Needs no device. */
TESSIK_API int tessik_libversion(char* version);

/* ---- Device commands ----------------------------------------------------------------
 * Each call sends one command and waits for its answer (up to 10 seconds, more while the
 * device answers in slow pieces). A udp: device whose host reports its port unreachable
 * (ICMP) gives TESSIK_NO_DEVICE at once. Calls on one handle are serialised. Record pointers
 * are not checked. Input records are only read; output records are written only when the
 * result is TESSIK_OK and keep their contents after any failure. */

/* "save": the device stores its settings. */
TESSIK_API int tessik_save_settings(int handle);
/* "read": the device reloads its stored settings. */
TESSIK_API int tessik_read_settings(int handle);
/* "ginf": identity texts, versions and identity number. */
TESSIK_API int tessik_get_identity_information(int handle, tessik_identity_information_t* info);
/* "gres": the resistances. */
TESSIK_API int tessik_get_resistances(int handle, tessik_resistances_t* resistances);
/* "rbld": the device restarts into its bootloader. */
TESSIK_API int tessik_reboot_to_bootloader(int handle);
/* "dbgr": reads the 136-byte debug block. */
TESSIK_API int tessik_debug_read(int handle, tessik_debug_data_t* data);
/* "dbgw": writes all 136 bytes of the debug block, Reserved included. */
TESSIK_API int tessik_debug_write(int handle, const tessik_debug_data_t* data);
/* "rest": the device resets. */
TESSIK_API int tessik_reset(int handle);
/* "updf": the device starts a firmware update. */
TESSIK_API int tessik_update_firmware(int handle);
/* "sref": sets the reference res values. */
TESSIK_API int tessik_set_reference_res(int handle, const tessik_reference_res_t* value);
/* "aizc": internal zero calibration of the ADC. */
TESSIK_API int tessik_adc_internal_zero_calibration(int handle,
                                                    const tessik_adc_zero_calibration_t* value);
/* "aifc": internal full-scale calibration of the ADC. */
TESSIK_API int tessik_adc_internal_fullscale_calibration(
    int handle, const tessik_adc_fullscale_calibration_t* value);
/* "gaof": the ADC offset chosen by selector. */
TESSIK_API int tessik_get_adc_offset(int handle, const tessik_adc_selector_t* selector,
                                     tessik_adc_value_t* value);
/* "gafs": the ADC full scale chosen by selector. */
TESSIK_API int tessik_get_adc_fullscale(int handle, const tessik_adc_selector_t* selector,
                                        tessik_adc_value_t* value);
/* "glbf": the last buffer. */
TESSIK_API int tessik_get_last_buffer(int handle, tessik_last_buffer_t* buffer);
/* "gsts": the status. */
TESSIK_API int tessik_get_status(int handle, tessik_status_t* status);
/* "rerr": the device clears its errors. */
TESSIK_API int tessik_reset_errors(int handle);
/* "sync": synchronization. */
TESSIK_API int tessik_synchronization(int handle, const tessik_synchronization_t* value);
/* "gcal": reads the calibration settings. */
TESSIK_API int tessik_get_calibration_settings(int handle, tessik_calibration_settings_t* settings);
/* "scal": writes the calibration settings. */
TESSIK_API int tessik_set_calibration_settings(int handle,
                                               const tessik_calibration_settings_t* settings);
/* "gagn": reads the ADC gain. */
TESSIK_API int tessik_get_adc_gain(int handle, tessik_adc_gain_t* gain);
/* "sagn": writes the ADC gain. */
TESSIK_API int tessik_set_adc_gain(int handle, const tessik_adc_gain_t* gain);

/* ---- Profiles -----------------------------------------------------------------------
 * A profile is one JSON text with the calibration settings and the ADC gain:
 *   {"adc_gain": {"GainValues": [g0,g1]}, "calibration_settings": {"Reserved": [r0,r1,r2,r3]}}
 * Neither call is atomic towards the device. */

/* Reads "gcal" and "gagn" and delivers the profile text: calls allocate once with the
 * text's length plus 1 and stores the NUL-terminated text there and the pointer in
 * *profile; the application frees it. The text is delivered even when a read failed
 * (result TESSIK_ERROR; that section then holds zeros). If allocate returns NULL, *profile
 * is set to NULL and the result is TESSIK_ERROR. */
TESSIK_API int tessik_get_profile(int handle, char** profile, tessik_allocator_t allocate);

/* Applies a NUL-terminated profile text: each section present as an object is read from
 * the device, overlaid with the profile's values (each stored as its low 8 bits) and
 * written back, so the device sees "gcal", "scal", "gagn", "sagn". A malformed array still
 * writes back the values just read and gives TESSIK_ERROR. NULL, text that is not JSON,
 * nests arrays and objects more than 100 levels deep or is not an object gives
 * TESSIK_ERROR without device traffic; members not named above are ignored. */
TESSIK_API int tessik_set_profile(int handle, const char* profile);

/* ---- Logging ---------------------------------------------------------------------- */

#define TESSIK_LOGLEVEL_ERROR 1
#define TESSIK_LOGLEVEL_WARNING 2
#define TESSIK_LOGLEVEL_INFO 3
#define TESSIK_LOGLEVEL_DEBUG 4

/* Receives one log line. message is the whole formatted line as wide text, or NULL when
 * the line cannot be converted under the current C locale. It runs on the thread of the
 * call that logged and may itself call tessik_set_logging_callback. A line about an
 * exchange comes while that device's lock is held: the callback must not call a command
 * on, or close, the same handle (it would wait for itself). */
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
