#include "observed_device.h"

namespace ovra {

bool ObservedDevice::open(std::string& why) {
    const bool ready = device_->open(why);
    stats_.opened(index_, ready);
    return ready;
}

std::optional<int> ObservedDevice::exchange(const uint8_t* code, const uint8_t* request,
                                            uint8_t request_length, uint8_t* response,
                                            uint8_t response_length) {
    const std::optional<int> result =
        device_->exchange(code, request, request_length, response, response_length);
    stats_.exchanged(index_, code, result, response, response_length);
    return result;
}

}  // namespace ovra
