// The tools stop on SIGINT and SIGTERM at a point of their own choosing: the signals are
// blocked and then waited for (sigwait, signalfd) instead of interrupting anything. On
// Windows, Ctrl+C (SIGINT), Ctrl+Break and closing the console (SIGTERM) stand for them.
#ifndef TOOLS_COMMON_STOP_SIGNALS_H
#define TOOLS_COMMON_STOP_SIGNALS_H

#include <signal.h>

namespace tools {

#ifdef _WIN32
struct stop_set {};  // the console's events go to one handler of the process
#else
using stop_set = sigset_t;
#endif

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts later, and
// ignores SIGPIPE (a peer that went away is an error of the write, not the end of the
// tool). Returns the blocked set, to wait on. On Windows, takes over the console's stop
// events instead.
stop_set block_stop_signals();

// Waits for one of them; returns its number.
int wait_for_stop_signal(const stop_set& stop_signals);

// Waits at most milliseconds; returns the signal, or 0 when none came.
int wait_for_stop_signal(const stop_set& stop_signals, unsigned long milliseconds);

}  // namespace tools

#endif
