/*
 * Holds one process-wide pointer to the clock table in use; the release store pairs with the
 * acquire load, so a reader sees a complete table.
 */
#include "vrel/clock.h"

#include <atomic>

namespace {

const vrel_clock_ops kSystemClock = {vrel_monotonic_ms, vrel_msec_sleep};

std::atomic<const vrel_clock_ops*> installed{&kSystemClock};

}  // namespace

const vrel_clock_ops* vrel_clock(void) {
    return installed.load(std::memory_order_acquire);
}

// Only the pointer is kept, so the table must outlive its installation.
void vrel_set_clock(const vrel_clock_ops* clock) {
    installed.store(clock != nullptr ? clock : &kSystemClock, std::memory_order_release);
}
