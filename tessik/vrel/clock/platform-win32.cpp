#include <windows.h>

#include "vrel/clock.h"

int64_t vrel_monotonic_ms(void) {
    return static_cast<int64_t>(GetTickCount64());
}

void vrel_msec_sleep(uint32_t milliseconds) {
    Sleep(milliseconds);
}
