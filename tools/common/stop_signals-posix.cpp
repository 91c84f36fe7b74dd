#include "stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace tools {

stop_set block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

int wait_for_stop_signal(const stop_set& stop_signals) {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    return signal;
}

int wait_for_stop_signal(const stop_set& stop_signals, unsigned long milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    for (;;) {
        const int signal = sigtimedwait(&stop_signals, nullptr, &wait);
        if (signal > 0) return signal;
        // EINTR is another signal's handler, which leaves no time left to know; waiting
        // the whole time again is at most one interval late.
        if (errno != EINTR) return 0;
    }
}

}  // namespace tools
