#include "zf_log.h"

namespace {

// Warnings and errors of the bridge library go to standard error from load on.
struct LoggingAtLoad {
    LoggingAtLoad() {
        zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback);
        zf_log_set_output_level(ZF_LOG_WARN);
    }
};

const LoggingAtLoad logging_at_load;

}  // namespace
