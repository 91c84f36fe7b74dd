/*
 * Takes the process's figures from Linux's /proc: threads and memory from the status text,
 * descriptors by counting directory entries.
 */
#include "process_usage.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>

ProcessUsage process_usage() {
    ProcessUsage usage;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:")
            status >> usage.threads;
        else if (key == "VmRSS:")
            status >> usage.rss_kib;
        // Skips the rest of the line, so that the next word read is a key again and not part of a
        // value.
        status.ignore(1 << 12, '\n');
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds))
            if (entry->d_name[0] != '.') ++usage.descriptors;
        closedir(fds);
        --usage.descriptors;  // the listing's own
    }
    return usage;
}

ProcessUsage most_of(const ProcessUsage& a, const ProcessUsage& b) {
    return {std::max(a.threads, b.threads), std::max(a.descriptors, b.descriptors),
            std::max(a.rss_kib, b.rss_kib)};
}
