/*
 * Serves wall time, monotonic time and sleeps from the Win32 clock calls, reshaping the file time
 * into Unix seconds and milliseconds.
 */
#include <windows.h>

#include "vrel/clock.h"

namespace {
// 100-nanosecond ticks since 1601 to microseconds since 1970.
constexpr uint64_t kUnixEpochMicroseconds = 11644473600000000ULL;
}  // namespace

void vrel_get_wallclock(int64_t* seconds, int32_t* milliseconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // The offset is in microseconds, so the ticks are divided first.
    uint64_t micros = ticks / 10 - kUnixEpochMicroseconds;
    *seconds = static_cast<int64_t>(micros / 1000000);
    *milliseconds = static_cast<int32_t>((micros % 1000000) / 1000);
}

int64_t vrel_monotonic_ms(void) {
    return static_cast<int64_t>(GetTickCount64());
}

void vrel_msec_sleep(uint32_t milliseconds) {
    Sleep(milliseconds);
}
