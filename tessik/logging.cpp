// The device library's logging API: hands the kit's lines to the application's callback
// as wide text, with the library's own level numbers.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "logging_internal.h"
#include "tessik.h"
#include "zf_log.h"

namespace {

struct CallbackPair {
    void* user_data;
    tessik_logging_callback_t callback;
};

std::mutex callback_setter_mutex;
CallbackPair* installed_pair = nullptr;  // guarded by callback_setter_mutex

void zf_log_out_dummy_callback(const zf_log_message*, void*) {}

// A line may have read the kit's output record just before a setter on another thread
// replaced and freed the pair it names. So the pointer handed in is never dereferenced:
// the line copies whatever pair is installed when it gets the mutex, and a pair can be
// freed as soon as it is replaced.
void zf_log_out_userimpl_callback(const zf_log_message* msg, void*) {
    CallbackPair pair{};
    {
        std::lock_guard<std::mutex> lock(callback_setter_mutex);
        if (!installed_pair) return;
        pair = *installed_pair;
    }
    const int level = tessik::map_kit_level(msg->lvl);
    if (level == 0) return;
    wchar_t* text = tessik::str_to_widestr(msg->buf);
    pair.callback(level, text, pair.user_data);
    std::free(text);
}

// Without a callback the kit's level is above every line's, so each line, and each
// memory dump above all, is dropped at its call site: logging that is off costs an
// exchange no lock, no formatting and no line buffer. With one, every level gets through.
void switch_output_off() {
    zf_log_set_output_level(ZF_LOG_NONE);
    zf_log_set_output_v(0, nullptr, zf_log_out_dummy_callback);
}
void switch_output_on(CallbackPair* pair) {
    zf_log_set_output_v(ZF_LOG_PUT_STD, pair, zf_log_out_userimpl_callback);
    zf_log_set_output_level(0);
}

// Nothing is logged until the application installs a callback.
struct SilentAtLoad {
    SilentAtLoad() { switch_output_off(); }
};
const SilentAtLoad silent_at_load;

void print_to_stderr(int level, const wchar_t* message, bool wide) {
    if (level > TESSIK_LOGLEVEL_WARNING) return;
    const wchar_t* text = message ? message : L"(unconvertible log line)";
    if (wide) {
        std::fwprintf(stderr, L"%ls\n", text);
    } else {
        std::fprintf(stderr, "%ls\n", text);
    }
}

}  // namespace

namespace tessik {

int map_kit_level(int kit_level) {
    switch (kit_level) {
        case ZF_LOG_VERBOSE:
        case ZF_LOG_DEBUG:
            return TESSIK_LOGLEVEL_DEBUG;
        case ZF_LOG_INFO:
            return TESSIK_LOGLEVEL_INFO;
        case ZF_LOG_WARN:
            return TESSIK_LOGLEVEL_WARNING;
        case ZF_LOG_ERROR:
        case ZF_LOG_FATAL:
            return TESSIK_LOGLEVEL_ERROR;
        default:
            return 0;
    }
}

wchar_t* str_to_widestr(const char* text) {
    std::mbstate_t state{};
    const char* source = text;
    const size_t count = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (count == static_cast<size_t>(-1)) return nullptr;

    auto* wide = static_cast<wchar_t*>(std::malloc((count + 1) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    state = std::mbstate_t{};
    source = text;
    if (std::mbsrtowcs(wide, &source, count + 1, &state) != count) {
        std::free(wide);
        return nullptr;
    }
    return wide;
}

}  // namespace tessik

extern "C" {

TESSIK_API void tessik_set_logging_callback(tessik_logging_callback_t callback, void* user_data) {
    std::lock_guard<std::mutex> lock(callback_setter_mutex);
    delete installed_pair;
    installed_pair = nullptr;
    if (callback) {
        installed_pair = new CallbackPair{user_data, callback};
        switch_output_on(installed_pair);
    } else {
        switch_output_off();
    }
}

TESSIK_API void tessik_logging_callback_stderr_wide(int level, const wchar_t* message, void*) {
    print_to_stderr(level, message, true);
}

TESSIK_API void tessik_logging_callback_stderr_narrow(int level, const wchar_t* message, void*) {
    print_to_stderr(level, message, false);
}

}  // extern "C"
