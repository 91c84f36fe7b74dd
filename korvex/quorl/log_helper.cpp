/*
 * Composes a debug line piece by piece in one shared buffer and hands it to the logging kit. The
 * helper object holds the mutex for its whole life, so lines from different threads cannot mix.
 * QUORL_LOG asks log_enabled() first, so a suppressed line costs neither the lock nor the
 * formatting.
 */
#include "log_helper.h"

#include "zf_log.h"

namespace quorl {

std::mutex stdout_mutex;

namespace {

// One buffer for the process, guarded by stdout_mutex.
std::string& buffer() {
    static std::string text = [] {
        std::string s;
        s.reserve(quorl_log_helper::BUFFER_SIZE);
        return s;
    }();
    return text;
}

constexpr std::size_t C_STRING_LIMIT = 1024;
constexpr std::size_t NUMBER_LIMIT = 2032;

}  // namespace

bool log_enabled() {
    return ZF_LOG_ON(ZF_LOG_DEBUG);
}

quorl_log_helper::quorl_log_helper() : lock_(stdout_mutex) {}

quorl_log_helper::~quorl_log_helper() {
    // Runs before lock_ is destroyed, so the buffer is emptied while the mutex is still held.
    buffer().clear();
}

quorl_log_helper& quorl_log_helper::operator<<(const char* text) {
    const std::string piece(text);
    // The limit counts the whole line: with 1000 characters held, a 30-character literal is
    // dropped entirely.
    if (buffer().size() + piece.size() <= C_STRING_LIMIT) buffer() += piece;
    return *this;
}

quorl_log_helper& quorl_log_helper::operator<<(const std::string& text) {
    if (buffer().size() + text.size() < BUFFER_SIZE) buffer() += text;
    return *this;
}

quorl_log_helper& quorl_log_helper::operator<<(unsigned long number) {
    if (buffer().size() < NUMBER_LIMIT) buffer() += std::to_string(number);
    return *this;
}

quorl_log_helper& quorl_log_helper::bytes(const uint8_t* data) {
    for (int i = 0; i < 32; ++i) {
        // Four characters is the widest piece: a space and three digits, as for 255.
        if (buffer().size() + 4 > BUFFER_SIZE) break;
        buffer() += ' ';
        buffer() += std::to_string(data[i]);
    }
    return *this;
}

const std::string& quorl_log_helper::text() const {
    return buffer();
}

void quorl_log_helper::write(const char* function) {
    zf_log_write_d(function, "vendor/quorl/quorl", 0, ZF_LOG_DEBUG, nullptr, "%s",
                   buffer().c_str());
}

}  // namespace quorl
