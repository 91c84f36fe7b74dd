// What this process holds at one moment: threads, open descriptors, resident memory.
#ifndef TOOLS_LAB_PROCESS_USAGE_H
#define TOOLS_LAB_PROCESS_USAGE_H

struct ProcessUsage {
    long threads = 0;
    long descriptors = 0;
    long rss_kib = 0;
};

// From /proc/self; a field that cannot be read stays 0.
ProcessUsage process_usage();

// The larger of each field.
ProcessUsage most_of(const ProcessUsage& a, const ProcessUsage& b);

#endif
