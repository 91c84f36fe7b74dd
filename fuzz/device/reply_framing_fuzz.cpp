// The device runtime's framing of one request and its reply, against a device whose bytes
// come from the input (the device's reply is outside input) on a clock that moves only
// when the runtime looks at it or sleeps. The script: the request's sizes, then reads,
// each one a chunk of the device's bytes, a pause of the port's read time-out or a port
// failure. Every exchange must end within its budget, with a known code, having written
// nothing past the response buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "expect.h"
#include "vrel/clock.h"
#include "vrel/framing.h"
#include "vrel/vrel.h"

namespace {

int64_t fake_now = 0;
int64_t fake_look() {
    return fake_now += 1;  // a loop that only looks still reaches its deadline
}
void fake_sleep(uint32_t ms) {
    fake_now += ms;
}
const vrel_clock_ops fake_clock = {fake_look, fake_sleep};

// The port's read time-out, as a serial port's.
constexpr int64_t READ_TIMEOUT_MS = 100;
constexpr int MAX_READS = 4096;

struct Device {
    fuzz::ByteReader* script;
    int reads = 0;
};

int device_write(void*, const uint8_t*, size_t*) {
    return VREL_OK;  // the device takes everything
}

int device_read(void* port, uint8_t* bytes, size_t* count) {
    Device& d = *static_cast<Device*>(port);
    if (++d.reads > MAX_READS || d.script->empty()) {
        fake_now += READ_TIMEOUT_MS;  // a silent device from here on
        *count = 0;
        return VREL_OK;
    }
    const uint8_t step = d.script->u8();
    switch (step % 4) {
        case 0: {  // a chunk of the reply
            const std::vector<uint8_t> chunk = d.script->bytes(std::min<size_t>(*count, step / 4));
            if (!chunk.empty()) std::memcpy(bytes, chunk.data(), chunk.size());
            *count = chunk.size();
            return VREL_OK;
        }
        case 1:  // nothing within the read time-out
            fake_now += READ_TIMEOUT_MS;
            *count = 0;
            return VREL_OK;
        case 2:
            fake_now += READ_TIMEOUT_MS;
            *count = 0;
            return VREL_TIMEOUT;
        default:
            *count = 0;
            return VREL_ERROR;
    }
}

int device_flush(void*) {
    return VREL_OK;
}
int device_close(void*) {
    return VREL_OK;
}

const vrel_port_ops device_ops = {device_write, device_read,        device_flush,
                                  device_close, "fuzz device lost", nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader script(data, size);
    const uint8_t request_length = script.u8();
    const uint8_t response_length = script.u8();
    const uint8_t name[4] = {'g', 's', 't', 's'};
    std::vector<uint8_t> request(request_length, 0x5A);
    // The response with a guard on either side.
    constexpr size_t GUARD = 16;
    std::vector<uint8_t> response(response_length + 2 * GUARD, 0xC3);

    vrel_set_clock(&fake_clock);
    fake_now = 0;
    Device device{&script};
    const vrel_port_t port{&device_ops, &device};
    const int code = vrel_framing_send_request(&port, name, request.data(), request_length,
                                               response.data() + GUARD, response_length);
    vrel_set_clock(nullptr);

    FUZZ_EXPECT(code == VREL_OK || code == VREL_ERROR || code == VREL_VALUE_ERROR ||
                code == VREL_NO_DEVICE || code == VREL_TIMEOUT || code > 0);
    // The receive budget and the resynchronisation's attempts bound the whole exchange.
    FUZZ_EXPECT(fake_now <=
                VREL_RECEIVE_BUDGET_MS * 2 + VREL_SYNC_ATTEMPTS * 2 * VREL_RECEIVE_BUDGET_MS);
    // The caller's buffer is written only with an answer that proved sound.
    if (code != VREL_OK)
        for (uint8_t byte : response) FUZZ_EXPECT(byte == 0xC3);
    for (size_t i = 0; i < GUARD; ++i) {
        FUZZ_EXPECT(response[i] == 0xC3);
        FUZZ_EXPECT(response[response.size() - 1 - i] == 0xC3);
    }
    return 0;
}
