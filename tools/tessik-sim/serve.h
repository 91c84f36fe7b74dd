// The server loop: waits on every endpoint and on the stop signals, and lets each
// readable endpoint answer, until SIGINT or SIGTERM (on Windows, Ctrl+C or Ctrl+Break).
#ifndef TESSIK_SIM_SERVE_H
#define TESSIK_SIM_SERVE_H

#include "endpoint.h"
#include "stop_signals.h"

#include <memory>
#include <vector>

namespace sim {

// The stop signals, taken over before any endpoint exists.
class StopWatch {
public:
    StopWatch();
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    // False when they could not be taken over (the reason is on standard error).
    bool ready() const { return ready_; }

private:
    friend int serve(const std::vector<std::unique_ptr<Endpoint>>&, StopWatch&);
    bool ready_ = false;
    tools::stop_set stop_signals_{};
    int signal_fd_ = -1;  // POSIX: the signals as a readable descriptor
};

// Returns the exit status: 0 after a stop signal, 1 when waiting failed.
int serve(const std::vector<std::unique_ptr<Endpoint>>& endpoints, StopWatch& stop);

}  // namespace sim

#endif
