// The instrument on a pseudo-terminal, reached through a symbolic link to its device.
#ifndef TESSIK_SIM_PTY_ENDPOINT_H
#define TESSIK_SIM_PTY_ENDPOINT_H

#include "endpoint.h"

namespace sim {

class PtyEndpoint : public Endpoint {
public:
    // Creates the terminal and the link (an existing symbolic link is replaced, any
    // other file is left alone). Throws std::runtime_error.
    PtyEndpoint(const std::string& link, Instrument& instrument, const Faults& faults,
                Framer::Logger logger);
    // Removes the link if it still points to this terminal.
    ~PtyEndpoint() override;
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    tools::native_socket fd() const override { return master_; }
    std::string uri() const override { return "com://" + link_; }
    const std::string& device() const { return device_; }
    void on_readable() override;

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between clients
    std::string link_;
    std::string device_;
    Framer framer_;
};

}  // namespace sim

#endif
