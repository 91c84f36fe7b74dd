/*
 * Blocking comes before waiting: a blocked signal stays pending until sigwait takes it, even when
 * it arrived before the wait began.
 */
#include "stop_signals.h"

#include <pthread.h>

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

}  // namespace tools
