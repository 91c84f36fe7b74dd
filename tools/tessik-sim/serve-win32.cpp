#include "serve.h"

#include "net_socket.h"
#include "stop_signals.h"

#include <iostream>

namespace sim {

StopWatch::StopWatch() {
    stop_signals_ = tools::block_stop_signals();
    try {
        tools::start_sockets();
        ready_ = true;
    } catch (const std::exception& e) {
        std::cerr << "tessik-sim: " << e.what() << '\n';
    }
}

StopWatch::~StopWatch() {
    if (ready_) WSACleanup();
}

// Winsock cannot wait on a console event and sockets at once, so the loop waits on the
// sockets in short slices and looks for a stop request between them.
int serve(const std::vector<std::unique_ptr<Endpoint>>& endpoints, StopWatch& stop) {
    for (;;) {
        if (tools::wait_for_stop_signal(stop.stop_signals_, 0) != 0) return 0;
        fd_set readable;
        FD_ZERO(&readable);
        for (const auto& endpoint : endpoints) FD_SET(endpoint->fd(), &readable);
        timeval slice{0, 100 * 1000};
        const int ready = select(0, &readable, nullptr, nullptr, &slice);
        if (ready == SOCKET_ERROR) {
            std::cerr << "tessik-sim: select: " << tools::last_socket_error() << '\n';
            return 1;
        }
        for (const auto& endpoint : endpoints)
            if (FD_ISSET(endpoint->fd(), &readable)) endpoint->on_readable();
    }
}

}  // namespace sim
