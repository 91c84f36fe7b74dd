// The device side of the wire: turns the incoming byte stream into requests and builds
// each answer (code, payload, CRC), with the injected faults applied.
#ifndef TESSIK_SIM_FRAMER_H
#define TESSIK_SIM_FRAMER_H

#include "faults.h"
#include "instrument.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// An answer as the pieces it goes out in: one datagram or one write each. Paced pieces
// are written with a short pause between them, so a serial reader sees them apart.
struct Reply {
    std::vector<std::vector<uint8_t>> pieces;
    bool paced = false;
};

class Framer {
public:
    using Logger = std::function<void(const std::string&)>;

    // The instrument and the faults outlive the framer; logger may be empty.
    Framer(Instrument& instrument, const Faults& faults, Logger logger);

    // Consumes bytes of the stream and returns the replies they call for, in order.
    std::vector<Reply> feed(const uint8_t* data, size_t size);

    // Forgets a partly received request (a new peer starts a new stream).
    void reset();

private:
    void on_request();
    void answer(const std::vector<uint8_t>& code, const std::vector<uint8_t>& payload, Fault fault);
    void log(const std::string& line) const;

    Instrument& instrument_;
    const Faults& faults_;
    Logger logger_;
    std::vector<uint8_t> frame_;  // the request received so far
    const CommandInfo* command_ = nullptr;
    bool deaf_to_sync_ = false;
    std::vector<Reply> replies_;
};

}  // namespace sim

#endif
