/*
 * Turns log calls into single lines and hands each to a callback. A write call checks the output
 * level, copies the output record, composes prefix and message in a fixed buffer on its own stack,
 * then delivers. The level and the record are the state that threads share: the level is atomic
 * and the record sits behind a mutex. A memory dump reuses one buffer, keeping the prefix and
 * replacing what follows it for every line.
 */
#include "zf_log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform.h"

namespace {

struct Output {
    unsigned mask;
    void* arg;
    zf_log_output_cb callback;
};

// Zero lies below ZF_LOG_VERBOSE, so by default no standard level is dropped. Relaxed order is
// enough because no other data is published through this value.
std::atomic<int> output_level{0};

// Lines copy the record under this lock: a setter on another thread must never be seen
// half-written.
std::mutex output_mutex;
Output output{ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback};

// Returning a copy lets the callback run without the lock, so a callback may itself change the
// output. A line already under way can still use the old callback and arg after a setter returns,
// so both must outlive it.
Output current_output() {
    std::lock_guard<std::mutex> lock(output_mutex);
    return output;
}

// The levels index the string directly: ZF_LOG_WARN is 4 and gives 'W'. The range check keeps
// other values from indexing outside it.
char level_letter(int lvl) {
    static const char letters[] = "?VDIWEF";
    return (lvl >= ZF_LOG_VERBOSE && lvl <= ZF_LOG_FATAL) ? letters[lvl] : '?';
}

// Accepts both separators, so "a\b/c.cpp" gives "c.cpp". The result points into path and lives as
// long as it does.
const char* base_name(const char* path) {
    const char* base = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    return base;
}

// Composes one line, cut at ZF_LOG_MAX_LINE characters.
class Line {
public:
    Line() { buf_[0] = '\0'; }

    void vappend(const char* fmt, va_list args) {
        const size_t room = ZF_LOG_MAX_LINE - length_;
        if (room == 0) return;
        // vsnprintf returns the length it wanted, not what it stored, hence the min: with 500
        // characters held, room is 10, and a 25-character text brings the length to 510. A
        // negative result adds nothing, and the NUL below cuts off any partial output.
        int wanted = std::vsnprintf(buf_ + length_, room + 1, fmt, args);
        if (wanted > 0) length_ += std::min(static_cast<size_t>(wanted), room);
        buf_[length_] = '\0';
    }

    void append(const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        va_list args;
        va_start(args, fmt);
        vappend(fmt, args);
        va_end(args);
    }

    size_t length() const {
        return length_;
    }
    // Only for shortening: the text before length must already be there, since nothing is filled
    // in.
    void truncate(size_t length) {
        length_ = length;
        buf_[length_] = '\0';
    }

    void deliver(const Output& out, int lvl, const char* tag, size_t msg_start) {
        // The message points into this object's buffer, so a callback that wants the text later
        // must copy it.
        zf_log_message msg{lvl, tag, buf_, buf_ + length_, buf_ + msg_start};
        out.callback(&msg, out.arg);
    }

private:
    // Only what a line holds is ever written or read, so the buffer is not zero-filled.
    char buf_[ZF_LOG_BUF_SZ];
    size_t length_ = 0;
};

// Each part ends in a space, so the next one can follow directly. A null tag, or the null func and
// file passed when ZF_LOG_SRCLOC is 0, drops that part even if the mask asks for it.
void put_prefix(Line& line, unsigned mask, const char* func, const char* file, unsigned src_line,
                int lvl, const char* tag) {
    if (mask & ZF_LOG_PUT_CTX) {
        const logkit::LocalTime t = logkit::local_time_now();
        line.append("%02d-%02d %02d:%02d:%02d.%03d %5ld %5ld %c ", t.month, t.day, t.hour, t.minute,
                    t.second, t.millisecond, logkit::process_id(), logkit::thread_id(),
                    level_letter(lvl));
    }
    if ((mask & ZF_LOG_PUT_TAG) && tag) line.append("%s ", tag);
    if ((mask & ZF_LOG_PUT_SRC) && func && file) {
        line.append("%s@%s:%u ", func, base_name(file), src_line);
    }
}

constexpr size_t kBytesPerDumpLine = 32;
// A full line has 64 hex digits, so the characters start after two spaces.
constexpr size_t kDumpTextColumn = 66;

void put_dump_line(Line& line, const unsigned char* bytes, size_t count) {
    const size_t start = line.length();
    for (size_t i = 0; i < count; ++i) line.append("%02x", bytes[i]);
    // Padding lines up the characters of a short last line: 5 bytes give 10 digits and 56 spaces.
    // The second condition ends the loop when a long prefix has filled the line, where append can
    // no longer add anything.
    while (line.length() - start < kDumpTextColumn && line.length() < ZF_LOG_MAX_LINE) {
        line.append(" ");
    }
    for (size_t i = 0; i < count; ++i) {
        line.append("%c", std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '?');
    }
}

}  // namespace

extern "C" {

void zf_log_set_output_level(int lvl) {
    output_level.store(lvl, std::memory_order_relaxed);
}

int zf_log_get_output_level(void) {
    return output_level.load(std::memory_order_relaxed);
}

void zf_log_set_output_v(unsigned mask, void* arg, zf_log_output_cb callback) {
    std::lock_guard<std::mutex> lock(output_mutex);
    output = Output{mask, arg, callback};
}

void zf_log_out_stderr_callback(const zf_log_message* msg, void*) {
    // The kit leaves room for the newline after the NUL position.
    *msg->p = '\n';
    // The count includes the newline. The NUL is put back afterwards because a dump goes on using
    // the same buffer.
    logkit::write_stderr(msg->buf, static_cast<unsigned long>(msg->p - msg->buf + 1));
    *msg->p = '\0';
}

void zf_log_write_d(const char* func, const char* file, unsigned src_line, int lvl, const char* tag,
                    const char* fmt, ...) {
    // Checked here too, for callers that do not come through the macros.
    if (lvl < zf_log_get_output_level()) return;
    const Output out = current_output();
    if (!out.callback) return;
    Line line;
    put_prefix(line, out.mask, func, file, src_line, lvl, tag);
    const size_t msg_start = line.length();
    if (out.mask & ZF_LOG_PUT_MSG) {
        va_list args;
        va_start(args, fmt);
        line.vappend(fmt, args);
        va_end(args);
    }
    line.deliver(out, lvl, tag, msg_start);
}

void zf_log_write_mem_d(const char* func, const char* file, unsigned src_line, int lvl,
                        const char* tag, const void* data, size_t size, const char* fmt, ...) {
    if (lvl < zf_log_get_output_level()) return;
    // One copy serves the whole dump, so all its lines go to the same callback even if the output
    // is changed meanwhile. No lock is held between them, so lines of other threads may come in
    // between.
    const Output out = current_output();
    if (!out.callback) return;
    Line line;
    put_prefix(line, out.mask, func, file, src_line, lvl, tag);
    const size_t prefix_length = line.length();
    if (out.mask & ZF_LOG_PUT_MSG) {
        va_list args;
        va_start(args, fmt);
        line.vappend(fmt, args);
        va_end(args);
    }
    line.deliver(out, lvl, tag, prefix_length);

    const auto* bytes = static_cast<const unsigned char*>(data);
    // 70 bytes make lines of 32, 32 and 6; with size 0 the loop does not run and data is not read.
    for (size_t offset = 0; offset < size; offset += kBytesPerDumpLine) {
        line.truncate(prefix_length);
        if (out.mask & ZF_LOG_PUT_MSG) {
            put_dump_line(line, bytes + offset, std::min(kBytesPerDumpLine, size - offset));
        }
        line.deliver(out, lvl, tag, prefix_length);
    }
}

}  // extern "C"
