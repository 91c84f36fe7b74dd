/*
 * Turns the device library's result codes into wording and process exit statuses. Callers print
 * failure_line and return exit_status for the same code, so message and status agree.
 */
#include "results.h"

#include <tessik.h>

namespace ctl {

std::string result_name(int code) {
    return std::string(tessik_result_name(code)) + " (" + std::to_string(code) + ")";
}

std::string failure_line(const std::string& action, const std::string& uri, int code,
                         const std::string& cause) {
    // The separator belongs to the cause, so an empty cause leaves no stray "; ".
    return "tessikctl: " + action + " on " + uri + " failed: " + result_name(code) + ": " +
           (cause.empty() ? "" : cause + "; ") + tessik_result_text(code) +
           "; -v shows the library's whole log";
}

int exit_status(int code) {
    switch (code) {
        case TESSIK_OK:
            return tools::kExitDone;
        case TESSIK_VALUE_ERROR:
            return tools::kExitRejected;
        case TESSIK_NO_DEVICE:
            return tools::kExitUnreachable;
        case TESSIK_TIMEOUT:
            return tools::kExitTimeout;
        // A code without its own case still counts as a failure.
        default:
            return tools::kExitFailed;
    }
}

}  // namespace ctl
