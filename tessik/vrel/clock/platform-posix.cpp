#include <time.h>

#include "vrel/clock.h"
#include "zf_log.h"

int64_t vrel_monotonic_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void vrel_msec_sleep(uint32_t milliseconds) {
    struct timespec duration;
    duration.tv_sec = milliseconds / 1000;
    // The remainder keeps tv_nsec below one second, as nanosleep demands: 2500 ms becomes 2 s and
    // 500000000 ns.
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    if (nanosleep(&duration, nullptr) != 0) ZF_LOGE("nanosleep failed: ");
}
