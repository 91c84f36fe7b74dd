// Debug lines of the node network: composed in one process-wide buffer under one
// process-wide mutex, and only when the logging kit lets debug lines through.
#ifndef KORVEX_QUORL_LOG_HELPER_H
#define KORVEX_QUORL_LOG_HELPER_H

#include <cstdint>
#include <mutex>
#include <string>

namespace quorl {

extern std::mutex stdout_mutex;

bool log_enabled();

// Holds stdout_mutex while one line is composed; the buffer is cleared when it ends.
// Text that does not fit is dropped.
class quorl_log_helper {
public:
    static constexpr std::size_t BUFFER_SIZE = 2048;

    quorl_log_helper();
    ~quorl_log_helper();
    quorl_log_helper(const quorl_log_helper&) = delete;
    quorl_log_helper& operator=(const quorl_log_helper&) = delete;

    quorl_log_helper& operator<<(const char* text);         // kept within 1024 characters
    quorl_log_helper& operator<<(const std::string& text);  // kept below 2048
    quorl_log_helper& operator<<(unsigned long number);
    // The first 32 bytes, each as " %u".
    quorl_log_helper& bytes(const uint8_t* data);

    const std::string& text() const;
    // Writes the line at debug level under the given function name.
    void write(const char* function);

private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace quorl

// QUORL_LOG("connect", "using tcp to connect to " << addr);
#define QUORL_LOG(function, parts)                 \
    do {                                           \
        if (::quorl::log_enabled()) {              \
            ::quorl::quorl_log_helper quorl_line_; \
            quorl_line_ << parts;                  \
            quorl_line_.write(function);           \
        }                                          \
    } while (0)

#endif
