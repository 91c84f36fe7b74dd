/*
 * Writes the server's log to standard error, one flushed line per event, from whatever thread
 * calls. The first call settles whether lines carry the journal's level prefix, and messages of
 * the device runtime are narrowed and take the same path.
 */
#include "server_log.h"

#include <tessik.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ovra {

bool stderr_is_journal() {
#ifdef _WIN32
    return false;
#else
    // "DEVICE:INODE" of the stream systemd connected; a program started from a shell
    // under a service inherits the variable with another standard error.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    if (fstat(2, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
#endif
}

void log_line(LogLevel level, const std::string& text) {
    static const bool journal = stderr_is_journal();
    static std::mutex mutex;
    std::string line;
    if (journal) line = "<" + std::to_string(static_cast<int>(level)) + ">";
    line += "ovra-server: ";
    for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
    line += '\n';
    // The line is complete before the lock is taken, so the mutex covers only the write and lines
    // of two threads cannot mix.
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << line << std::flush;
}

void log_runtime_line(int level, const wchar_t* message, void*) {
    if (level > TESSIK_LOGLEVEL_WARNING) return;
    std::string text = "(unconvertible log line)";
    if (message != nullptr) {
        char buffer[2048];
        // Longer messages are cut to 2047 bytes. A negative result means a character the current
        // locale cannot express; the placeholder then stays.
        if (std::snprintf(buffer, sizeof buffer, "%ls", message) >= 0) text = buffer;
    }
    log_line(level == TESSIK_LOGLEVEL_ERROR ? LogLevel::error : LogLevel::warning, text);
}

}  // namespace ovra
