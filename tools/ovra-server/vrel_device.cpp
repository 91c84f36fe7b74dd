#include "vrel_device.h"

#include "vrel/framing.h"
#include "vrel/vrel.h"

namespace ovra {
namespace {

std::shared_ptr<vrel_device> create_object(const std::string& uri) {
    vrel_device_t* made = vrel_device_create(uri.c_str());
    if (made == nullptr) return nullptr;
    // The runtime's destroy call wants the address of a pointer, so the deleter passes that of its
    // own parameter.
    return std::shared_ptr<vrel_device>(
        made, [](vrel_device_t* device) { vrel_device_destroy(&device); });
}

}  // namespace

VrelDevice::VrelDevice(std::string uri) : uri_(std::move(uri)) {}

bool VrelDevice::open(std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An existing object is reused, and a failed attempt leaves none, so the next open tries
    // afresh.
    if (!object_) object_ = create_object(uri_);
    if (object_) return true;
    why = "the device runtime could not open it (--verbose shows its reason)";
    return false;
}

std::chrono::milliseconds VrelDevice::worst_exchange() const {
    return std::chrono::milliseconds(VREL_RECEIVE_BUDGET_MS);
}

std::shared_ptr<vrel_device> VrelDevice::current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return object_;
}

std::optional<int> VrelDevice::exchange(const uint8_t* code, const uint8_t* request,
                                        uint8_t request_length, uint8_t* response,
                                        uint8_t response_length) {
    // This copy keeps the object alive during the request although the mutex is not held.
    const std::shared_ptr<vrel_device> object = current();
    if (!object) return std::nullopt;
    const int result = vrel_device_send_request(object.get(), code, request, request_length,
                                                response, response_length);
    if (result == VREL_NO_DEVICE) {
        // The port has gone or the device stays silent: the next open makes a new object.
        std::lock_guard<std::mutex> lock(mutex_);
        // Another thread may have put a new object in place meanwhile; only the one that failed is
        // dropped.
        if (object_ == object) object_.reset();
    }
    return result;
}

}  // namespace ovra
