// A device as the server offers it, with what passes through it noted in the server's
// statistics: whether it opens, and each exchange's code, result and answer.
#ifndef OVRA_SERVER_OBSERVED_DEVICE_H
#define OVRA_SERVER_OBSERVED_DEVICE_H

#include "device.h"
#include "server_stats.h"

#include <memory>

namespace ovra {

class ObservedDevice : public Device {
public:
    ObservedDevice(std::unique_ptr<Device> device, ServerStats& stats, size_t index)
        : device_(std::move(device)), stats_(stats), index_(index) {}

    bool open(std::string& why) override;
    std::optional<int> exchange(const uint8_t* code, const uint8_t* request, uint8_t request_length,
                                uint8_t* response, uint8_t response_length) override;
    std::chrono::milliseconds worst_exchange() const override { return device_->worst_exchange(); }

private:
    const std::unique_ptr<Device> device_;
    ServerStats& stats_;
    const size_t index_;
};

}  // namespace ovra

#endif
