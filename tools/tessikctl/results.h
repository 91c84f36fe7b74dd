// What each result code of the device library means to the person at the command line.
#ifndef TESSIKCTL_RESULTS_H
#define TESSIKCTL_RESULTS_H

#include "exit_codes.h"

#include <string>

namespace ctl {

// The shared exit statuses under the names this tool's files use: a wrong command line,
// and a failure of the tool itself (a file or standard output it cannot use).
constexpr int kExitUsage = tools::kExitUsage;
constexpr int kExitError = tools::kExitFailed;

// "TESSIK_TIMEOUT (-5)" and friends; unknown codes by number.
std::string result_name(int code);

// One line: what failed on which URI, the code, the cause the library logged (when it
// logged one) and what the code means.
std::string failure_line(const std::string& action, const std::string& uri, int code,
                         const std::string& cause);

// Exit status for a result code: 0 for success, never 0 for a failure; the device's
// rejection, absence and silence each have their own.
int exit_status(int code);

}  // namespace ctl

#endif
