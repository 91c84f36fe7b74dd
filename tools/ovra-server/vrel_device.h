// A com: or udp: device, reached through the device runtime, which frames and
// serialises the exchanges. The runtime's object is made by the first open and again by
// an open after it could not be made or the device went away.
#ifndef OVRA_SERVER_VREL_DEVICE_H
#define OVRA_SERVER_VREL_DEVICE_H

#include "device.h"

#include <memory>
#include <mutex>

struct vrel_device;

namespace ovra {

class VrelDevice : public Device {
public:
    explicit VrelDevice(std::string uri);

    bool open(std::string& why) override;
    std::optional<int> exchange(const uint8_t* code, const uint8_t* request, uint8_t request_length,
                                uint8_t* response, uint8_t response_length) override;
    // The runtime's receive budget: a silent device takes all of it.
    std::chrono::milliseconds worst_exchange() const override;

private:
    // Each exchange holds its own reference, so a device dropped during an exchange is
    // destroyed only after it.
    std::shared_ptr<vrel_device> current();

    const std::string uri_;
    std::mutex mutex_;  // guards object_ (the runtime's lock guards the exchanges)
    std::shared_ptr<vrel_device> object_;
};

}  // namespace ovra

#endif
