/* The logging kit: levels, an output record with a callback, and write operations that
 * the ZF_LOG* macros reach only after the level check, so a dropped line costs no
 * formatting. Each library compiles its own copy (see logkit/CMakeLists.txt), so each
 * has its own output level and output record. */
#ifndef ZF_LOG_H
#define ZF_LOG_H

#include <stddef.h>

#define ZF_LOG_VERBOSE 1
#define ZF_LOG_DEBUG 2
#define ZF_LOG_INFO 3
#define ZF_LOG_WARN 4
#define ZF_LOG_ERROR 5
#define ZF_LOG_FATAL 6
/* An output level above every line's: nothing is written, and no line gets past the
 * level check at its call site. */
#define ZF_LOG_NONE 0xFF

/* Line parts selected by the output mask. */
#define ZF_LOG_PUT_CTX 0x01 /* time, process id, thread id, level letter */
#define ZF_LOG_PUT_TAG 0x02
#define ZF_LOG_PUT_SRC 0x04 /* function@file:line */
#define ZF_LOG_PUT_MSG 0x08
#define ZF_LOG_PUT_STD 0xffff

/* A line is cut to this many characters; the buffer keeps room for a newline and NUL. */
#define ZF_LOG_BUF_SZ 512
#define ZF_LOG_MAX_LINE (ZF_LOG_BUF_SZ - 2)

/* Compile-time switches, set per library and platform by the build:
 * ZF_LOG_SRCLOC 0 leaves the function@file:line part out of every line;
 * ZF_LOG_LEVEL  lines below it are compiled out entirely. */
#ifndef ZF_LOG_SRCLOC
#define ZF_LOG_SRCLOC 1
#endif
#ifndef ZF_LOG_LEVEL
#define ZF_LOG_LEVEL ZF_LOG_VERBOSE
#endif

#ifndef ZF_LOG_EXPORT
#define ZF_LOG_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What an output callback sees of one line. The text runs from buf to p, where a NUL
 * stands; buf is the start of a ZF_LOG_BUF_SZ-byte buffer. */
typedef struct zf_log_message {
    int lvl;
    const char* tag;
    char* buf;
    char* p;
    char* msg_b; /* start of the message text inside buf */
} zf_log_message;

typedef void (*zf_log_output_cb)(const zf_log_message* msg, void* arg);

ZF_LOG_EXPORT void zf_log_set_output_level(int lvl);
ZF_LOG_EXPORT int zf_log_get_output_level(void);
ZF_LOG_EXPORT void zf_log_set_output_v(unsigned mask, void* arg, zf_log_output_cb callback);

/* Writes the line and a newline to standard error in one write. */
ZF_LOG_EXPORT void zf_log_out_stderr_callback(const zf_log_message* msg, void* arg);

ZF_LOG_EXPORT void zf_log_write_d(const char* func, const char* file, unsigned line, int lvl,
                                  const char* tag, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;

/* The message line, then the block as lines of 32 bytes: hex, padding, characters. */
ZF_LOG_EXPORT void zf_log_write_mem_d(const char* func, const char* file, unsigned line, int lvl,
                                      const char* tag, const void* data, size_t size,
                                      const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 8, 9)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#if ZF_LOG_SRCLOC
#define ZF_LOG_SRC_ __func__, __FILE__, __LINE__
#else
#define ZF_LOG_SRC_ NULL, NULL, 0
#endif

#define ZF_LOG_ON(lvl) (ZF_LOG_LEVEL <= (lvl) && zf_log_get_output_level() <= (lvl))

#define ZF_LOG_WRITE_(lvl, ...)                                                    \
    do {                                                                           \
        if (ZF_LOG_ON(lvl)) zf_log_write_d(ZF_LOG_SRC_, (lvl), NULL, __VA_ARGS__); \
    } while (0)
#define ZF_LOG_WRITE_MEM_(lvl, data, size, ...)                                        \
    do {                                                                               \
        if (ZF_LOG_ON(lvl))                                                            \
            zf_log_write_mem_d(ZF_LOG_SRC_, (lvl), NULL, (data), (size), __VA_ARGS__); \
    } while (0)

/* A line under a function name and source path of the caller's choosing, for code whose
 * lines are known by the operation they name rather than by the C++ function that writes
 * them; the same level check first. */
#if ZF_LOG_SRCLOC
#define ZF_LOG_AT_(func, file, line) (func), (file), (line)
#else
#define ZF_LOG_AT_(func, file, line) NULL, NULL, 0
#endif
#define ZF_LOG_WRITE_AT(func, file, line, lvl, ...)                                 \
    do {                                                                            \
        if (ZF_LOG_ON(lvl))                                                         \
            zf_log_write_d(ZF_LOG_AT_(func, file, line), (lvl), NULL, __VA_ARGS__); \
    } while (0)

#define ZF_LOGD(...) ZF_LOG_WRITE_(ZF_LOG_DEBUG, __VA_ARGS__)
#define ZF_LOGI(...) ZF_LOG_WRITE_(ZF_LOG_INFO, __VA_ARGS__)
#define ZF_LOGW(...) ZF_LOG_WRITE_(ZF_LOG_WARN, __VA_ARGS__)
#define ZF_LOGE(...) ZF_LOG_WRITE_(ZF_LOG_ERROR, __VA_ARGS__)
#define ZF_LOGD_MEM(data, size, ...) ZF_LOG_WRITE_MEM_(ZF_LOG_DEBUG, data, size, __VA_ARGS__)

#endif
