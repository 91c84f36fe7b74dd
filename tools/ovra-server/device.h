// One device the server offers, whatever reaches it: every kind opens, exchanges one
// request at a time and says when it has gone.
#ifndef OVRA_SERVER_DEVICE_H
#define OVRA_SERVER_DEVICE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ovra {

class Device {
public:
    virtual ~Device() = default;

    // Whether the device can take exchanges now. A device without a usable object tries
    // to make one; on failure why says what happened.
    virtual bool open(std::string& why) = 0;

    // One exchange: the 4-byte code, the request payload and room for the response
    // payload. The result code of the exchange (0 or a VREL_* failure), or nothing when
    // the server holds no usable object for the device.
    virtual std::optional<int> exchange(const uint8_t* code, const uint8_t* request,
                                        uint8_t request_length, uint8_t* response,
                                        uint8_t response_length) = 0;

    // The longest one exchange can take, waits for the device included.
    virtual std::chrono::milliseconds worst_exchange() const = 0;
};

}  // namespace ovra

#endif
