// The device library on ovra: URIs, through the bridge library and the real server, to a
// simulated instrument and to tessik-sim: the result codes the server relays arrive as
// the library's own.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <tessik.h>

#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;

namespace {

TEST(OvraServerTessik, DeviceLibraryCommandsReachTheInstruments) {
    testing_tools::SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "gcal=errd"});
    ServerProcess server({"--simulate", "1", "--device", "2=" + sim.uri()});
    for (const char* uri : {"ovra://127.0.0.1/1", "ovra://127.0.0.1/2"}) {
        SCOPED_TRACE(uri);
        int handle = tessik_open_device(uri);
        ASSERT_GE(handle, 0);
        tessik_identity_information_t info{};
        ASSERT_EQ(tessik_get_identity_information(handle, &info), TESSIK_OK);
        EXPECT_EQ(std::string(info.Text1, 10), "TESSIK-SIM");
        EXPECT_EQ(info.Release1, 210);
        EXPECT_EQ(info.IdentityNumber, 20261220u);

        const tessik_adc_gain_t gain{{5, 6}};
        ASSERT_EQ(tessik_set_adc_gain(handle, &gain), TESSIK_OK);
        tessik_adc_gain_t read{};
        ASSERT_EQ(tessik_get_adc_gain(handle, &read), TESSIK_OK);
        EXPECT_EQ(std::memcmp(read.GainValues, gain.GainValues, 2), 0);

        // The instrument's refusal, relayed as its code; the record stays as it was.
        const tessik_adc_selector_t refused{7, 0};
        tessik_adc_value_t value{1234};
        EXPECT_EQ(tessik_get_adc_offset(handle, &refused, &value), TESSIK_VALUE_ERROR);
        EXPECT_EQ(value.Value, 1234u);
        const tessik_adc_selector_t selector{1, 2};
        ASSERT_EQ(tessik_get_adc_offset(handle, &selector, &value), TESSIK_OK);
        EXPECT_EQ(value.Value, 128u + 16u + 2u);
        EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
    }
    int handle = tessik_open_device("ovra://127.0.0.1/2");
    ASSERT_GE(handle, 0);
    tessik_calibration_settings_t calibration{};
    EXPECT_EQ(tessik_get_calibration_settings(handle, &calibration), TESSIK_ERROR);
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
    EXPECT_LT(tessik_open_device("ovra://127.0.0.1/3"), 0);
}

} // namespace
