// The time the runtime reads and the sleeps it takes, through one small table so that
// tests can run the budgets against a clock of their own. The platform functions below
// are in clock/, one file pair per platform.
#ifndef VREL_CLOCK_H
#define VREL_CLOCK_H

#include <stdint.h>

typedef struct vrel_clock_ops {
    // Milliseconds on a clock that never goes back.
    int64_t (*now_ms)(void);
    void (*sleep_ms)(uint32_t milliseconds);
} vrel_clock_ops;

// The clock of the runtime: the system's unless a test installed another.
const vrel_clock_ops* vrel_clock(void);
// Installs clock (null: the system's again). Only while no exchange runs.
void vrel_set_clock(const vrel_clock_ops* clock);

// Milliseconds since some fixed point, unaffected by changes of the wall clock.
int64_t vrel_monotonic_ms(void);

// Sleeps for milliseconds; an interrupted sleep returns early after logging.
void vrel_msec_sleep(uint32_t milliseconds);

#endif
