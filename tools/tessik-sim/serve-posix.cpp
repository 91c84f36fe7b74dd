/*
 * Waits without a timeout in poll() on the signal descriptor and the endpoints, and calls
 * on_readable() for those with input, an error or a hang-up.
 */
#include "serve.h"

#include "stop_signals.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace sim {

// Signals arrive through a descriptor, so the loop stops between two requests.
StopWatch::StopWatch() {
    // Blocking comes first: an unblocked signal would take its default action instead of waiting
    // in the descriptor.
    stop_signals_ = tools::block_stop_signals();
    signal_fd_ = signalfd(-1, &stop_signals_, SFD_CLOEXEC);
    if (signal_fd_ < 0) perror("tessik-sim: signalfd");
    ready_ = signal_fd_ >= 0;
}

StopWatch::~StopWatch() {
    if (signal_fd_ >= 0) close(signal_fd_);
}

int serve(const std::vector<std::unique_ptr<Endpoint>>& endpoints, StopWatch& stop) {
    std::vector<pollfd> fds{{stop.signal_fd_, POLLIN, 0}};
    for (const auto& endpoint : endpoints) fds.push_back({endpoint->fd(), POLLIN, 0});
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            perror("tessik-sim: poll");
            return 1;
        }
        // Slot 0 is the signal descriptor, so endpoint i sits in slot i + 1; a stop wins over
        // waiting requests.
        if (fds[0].revents & POLLIN) return 0;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) endpoints[i - 1]->on_readable();
    }
}

}  // namespace sim
