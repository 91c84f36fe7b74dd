// The exit statuses of every tool. A status means the same whichever tool gives it; each
// tool gives the ones that can happen to it.
#ifndef TOOLS_COMMON_EXIT_CODES_H
#define TOOLS_COMMON_EXIT_CODES_H

namespace tools {

enum ExitCode : int {
    kExitDone = 0,
    kExitFailed = 1,       // the operation failed or was refused, or the tool could not start
    kExitUsage = 2,        // the command line, or a file or key it names, is wrong
    kExitRejected = 3,     // the device rejected the values of the request
    kExitUnreachable = 4,  // the device, server or node could not be reached, or was lost
    kExitTimeout = 5,      // no answer in time
};

struct ExitMeaning {
    ExitCode code;
    const char* text;  // a few words, for the line under --help
};

inline constexpr ExitMeaning kExitMeanings[] = {
    {kExitDone, "done"},
    {kExitFailed, "failed"},
    {kExitUsage, "wrong command line"},
    {kExitRejected, "values rejected"},
    {kExitUnreachable, "not reached"},
    {kExitTimeout, "no answer in time"},
};

}  // namespace tools

#endif
