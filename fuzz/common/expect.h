// A target's own checks: a failed one names itself and aborts, which libFuzzer reports
// as a crash with the input that caused it.
#ifndef FUZZ_COMMON_EXPECT_H
#define FUZZ_COMMON_EXPECT_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_EXPECT(condition)                                                                 \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

#endif
