// The tools stop on SIGINT and SIGTERM at a point of their own choosing: the signals are
// blocked and then waited for (sigwait, signalfd) instead of interrupting anything.
#ifndef TOOLS_COMMON_STOP_SIGNALS_H
#define TOOLS_COMMON_STOP_SIGNALS_H

#include <signal.h>

namespace tools {

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts later, and
// ignores SIGPIPE (a peer that went away is an error of the write, not the end of the
// tool). Returns the blocked set, to wait on.
sigset_t block_stop_signals();

}  // namespace tools

#endif
