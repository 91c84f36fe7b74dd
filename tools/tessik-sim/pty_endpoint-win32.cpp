#include "pty_endpoint.h"

#include <stdexcept>

namespace sim {

// Windows has no pseudo-terminals; its serial ports are tested through wine's mapping of
// COM ports to the Linux simulator's terminal instead.
PtyEndpoint::PtyEndpoint(const std::string&, Instrument& instrument, const Faults& faults,
                         Framer::Logger logger)
    : framer_(instrument, faults, std::move(logger)) {
    throw std::runtime_error("--pty: this build has no pseudo-terminals; serve --udp instead");
}

PtyEndpoint::~PtyEndpoint() = default;

void PtyEndpoint::on_readable() {}

}  // namespace sim
