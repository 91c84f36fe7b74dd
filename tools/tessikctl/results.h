// What each result code of the device library means to the person at the command line.
#ifndef TESSIKCTL_RESULTS_H
#define TESSIKCTL_RESULTS_H

#include <string>

namespace ctl {

// Exit status for usage errors; device failures exit with the code's absolute value.
constexpr int kExitUsage = 2;
// Exit status for failures of the tool itself (a file or standard output it cannot use).
constexpr int kExitError = 1;

// "TESSIK_TIMEOUT (-5)" and friends; unknown codes by number.
std::string result_name(int code);

// One line: what failed on which URI, the code, the cause the library logged (when it
// logged one) and what the code means.
std::string failure_line(const std::string& action, const std::string& uri, int code,
                         const std::string& cause);

// Exit status for a result code: 0 for success, never 0 for a failure.
int exit_status(int code);

}  // namespace ctl

#endif
