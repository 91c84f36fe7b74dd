/*
 * Supplies a log line's context and its output through the Windows API and C runtime.
 */
#include "platform.h"

#include <windows.h>

#include <io.h>

namespace logkit {

LocalTime local_time_now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // SYSTEMTIME months already run from 1 to 12, so none is added.
    return {now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

long process_id() {
    return static_cast<long>(GetCurrentProcessId());
}

long thread_id() {
    return static_cast<long>(GetCurrentThreadId());
}

void write_stderr(const char* text, unsigned long length) {
    int written = _write(2, text, static_cast<unsigned>(length));
    (void)written;
}

}  // namespace logkit
