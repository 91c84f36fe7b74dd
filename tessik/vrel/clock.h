// Wall clock and sleep for the framing's receive budget; one file pair per platform in
// clock/.
#ifndef VREL_CLOCK_H
#define VREL_CLOCK_H

#include <stdint.h>

// Seconds since 1970-01-01 UTC and the milliseconds within that second (0 to 999).
void vrel_get_wallclock(int64_t* seconds, int32_t* milliseconds);

// Sleeps for milliseconds; an interrupted sleep returns early after logging.
void vrel_msec_sleep(uint32_t milliseconds);

#endif
