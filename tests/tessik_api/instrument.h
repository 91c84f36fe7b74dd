// A fake instrument behind loopback UDP with the settings that profiles touch, opened
// through the public API.
#ifndef TESTS_TESSIK_API_INSTRUMENT_H
#define TESTS_TESSIK_API_INSTRUMENT_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_udp_device.h"
#include "tessik.h"

namespace tessik_test {

struct Instrument : ::testing::Test {
    void SetUp() override {
        device = std::make_unique<FakeUdpDevice>(
            [this](const std::string& code, const std::string& payload) {
                return answer(code, payload);
            });
        handle = tessik_open_device(device->uri().c_str());
        ASSERT_GE(handle, 0);
    }
    void TearDown() override { EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK); }

    // Answers of the device: settings persist, other codes answer what the test stored in
    // replies (the payload of the answer), or "errv" when the code is in refused.
    std::vector<std::string> answer(const std::string& code, const std::string& payload) {
        requests.push_back(code + payload);
        if (refused.count(code)) return {"errv"};
        if (code == "gcal") return {framed(code, calibration)};
        if (code == "gagn") return {framed(code, gain)};
        if (code == "scal") calibration = payload;
        if (code == "sagn") gain = payload;
        auto reply = replies.find(code);
        return {framed(code, reply == replies.end() ? "" : reply->second)};
    }

    // What the device received, each request as code and payload.
    std::vector<std::string> received() {
        std::vector<std::string> copy;
        device->locked([&] { copy = requests; });
        return copy;
    }
    std::vector<std::string> codes() { return device->codes(); }

    template <class F>
    void with_device(F f) {
        device->locked(f);
    }

    std::string calibration = std::string(4, '\0');
    std::string gain = "\x01\x02";
    std::map<std::string, std::string> replies;
    std::map<std::string, bool> refused;
    std::vector<std::string> requests;
    std::unique_ptr<FakeUdpDevice> device;
    int handle = -1;
};

}  // namespace tessik_test

#endif
