#include "platform.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace logkit {

LocalTime local_time_now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    return {parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
            parts.tm_min,     parts.tm_sec,  static_cast<int>(now.tv_usec / 1000)};
}

long process_id() {
    return static_cast<long>(getpid());
}

long thread_id() {
    return static_cast<long>(syscall(SYS_gettid));
}

void write_stderr(const char* text, unsigned long length) {
    // One write keeps lines of concurrent threads whole; a failed log write has nowhere
    // to be reported.
    ssize_t written = write(STDERR_FILENO, text, length);
    (void)written;
}

}  // namespace logkit
