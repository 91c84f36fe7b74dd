// A simulated instrument answered in-process by the model tessik-sim serves on its
// wire: no framing, the model's answers mapped onto the runtime's result codes.
#ifndef OVRA_SERVER_SIMULATED_DEVICE_H
#define OVRA_SERVER_SIMULATED_DEVICE_H

#include "device.h"
#include "instrument.h"

#include <mutex>

namespace ovra {

class SimulatedDevice : public Device {
public:
    explicit SimulatedDevice(const sim::Model& model) : instrument_(model) {}
    bool open(std::string& why) override;
    // An unknown code, or payload lengths other than the command's, give VREL_ERROR as a
    // device on a wire would; a rejected value VREL_VALUE_ERROR.
    std::optional<int> exchange(const uint8_t* code, const uint8_t* request, uint8_t request_length,
                                uint8_t* response, uint8_t response_length) override;
    // Answered in-process, in microseconds.
    std::chrono::milliseconds worst_exchange() const override { return {}; }

private:
    std::mutex mutex_;  // one exchange at a time, as with a real device
    sim::Instrument instrument_;
};

}  // namespace ovra

#endif
