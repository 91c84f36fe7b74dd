/*
 * Answers commands from an in-memory instrument; exchange always returns a code, so such a device
 * is never reported as lost.
 */
#include "simulated_device.h"

#include "vrel/vrel.h"

#include <algorithm>

namespace ovra {

bool SimulatedDevice::open(std::string&) {
    return true;
}

std::optional<int> SimulatedDevice::exchange(const uint8_t* code, const uint8_t* request,
                                             uint8_t request_length, uint8_t* response,
                                             uint8_t response_length) {
    // Held to the end, because links may share this device and a command can change the
    // instrument's state.
    std::lock_guard<std::mutex> lock(mutex_);
    const sim::CommandInfo* command = sim::find_command(code);
    if (command == nullptr) {
        instrument_.note_unknown_command();
        return VREL_ERROR;
    }
    if (request_length != command->request_length || response_length != command->response_length)
        return VREL_ERROR;
    const sim::Answer answer = instrument_.handle(*command, request);
    if (!answer.accepted) return VREL_VALUE_ERROR;
    // The response is written only for an accepted command; on the error returns it stays as the
    // caller left it.
    std::copy(answer.payload.begin(), answer.payload.end(), response);
    return VREL_OK;
}

}  // namespace ovra
