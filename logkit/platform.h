// What the kit needs of the operating system for a line's context part.
#ifndef LOGKIT_PLATFORM_H
#define LOGKIT_PLATFORM_H

namespace logkit {

struct LocalTime {
    int month, day, hour, minute, second, millisecond;
};

LocalTime local_time_now();
long process_id();
long thread_id();
// Writes all of text in one system call where the platform allows it.
void write_stderr(const char* text, unsigned long length);

}  // namespace logkit

#endif
