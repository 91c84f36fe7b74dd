// The device library on ovra: URIs, through the bridge library and the real server, to a
// simulated instrument and to tessik-sim: the result codes the server relays arrive as
// the library's own.
#include <cstring>
#include <vector>
#include <thread>
#include <memory>
#include <functional>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <tessik.h>

#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;

namespace {

// The same checks run against both kinds of device, id 1 simulated inside the server and id 2
// reached by the server over UDP, so a difference between the two paths fails under the URI in the
// trace. The gcal fault is set on the separate simulator only, and so it is checked after the loop
// and on device 2 alone.
TEST(OvraServerTessik, DeviceLibraryCommandsReachTheInstruments) {
    // The simulator must be built before the server, whose arguments need its URI. Port 0 asks the
    // system for any free port, so sim.uri() is the only place to learn the real one.
    testing_tools::SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "gcal=errd"});
    ServerProcess server({"--simulate", "1", "--device", "2=" + sim.uri()});
    for (const char* uri : {"ovra://127.0.0.1/1", "ovra://127.0.0.1/2"}) {
        SCOPED_TRACE(uri);
        int handle = tessik_open_device(uri);
        ASSERT_GE(handle, 0);
        tessik_identity_information_t info{};
        ASSERT_EQ(tessik_get_identity_information(handle, &info), TESSIK_OK);
        // Exactly ten characters are taken, the length of "TESSIK-SIM", so the check does not
        // depend on where or whether the text field ends with a zero.
        EXPECT_EQ(std::string(info.Text1, 10), "TESSIK-SIM");
        EXPECT_EQ(info.Release1, 210);
        EXPECT_EQ(info.IdentityNumber, 20261220u);

        const tessik_adc_gain_t gain{{5, 6}};
        ASSERT_EQ(tessik_set_adc_gain(handle, &gain), TESSIK_OK);
        // The record starts zeroed, so a call that returned TESSIK_OK without filling it would
        // fail the comparison with 5 and 6.
        tessik_adc_gain_t read{};
        ASSERT_EQ(tessik_get_adc_gain(handle, &read), TESSIK_OK);
        EXPECT_EQ(std::memcmp(read.GainValues, gain.GainValues, 2), 0);

        // The instrument's refusal, relayed as its code; the record stays as it was.
        const tessik_adc_selector_t refused{7, 0};
        // The starting value differs from 146, which the accepted request below must give. 1234
        // after the refusal shows an untouched record, and 146 after the next call shows a filled
        // one.
        tessik_adc_value_t value{1234};
        EXPECT_EQ(tessik_get_adc_offset(handle, &refused, &value), TESSIK_VALUE_ERROR);
        EXPECT_EQ(value.Value, 1234u);
        const tessik_adc_selector_t selector{1, 2};
        ASSERT_EQ(tessik_get_adc_offset(handle, &selector, &value), TESSIK_OK);
        EXPECT_EQ(value.Value, 128u + 16u + 2u);
        EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
    }
    // The loop closed its handles, so the faulty command needs a new one. Its answer arrives as
    // TESSIK_ERROR, while the refused selector above gave TESSIK_VALUE_ERROR: the two failures
    // must stay distinct through the server.
    int handle = tessik_open_device("ovra://127.0.0.1/2");
    ASSERT_GE(handle, 0);
    tessik_calibration_settings_t calibration{};
    EXPECT_EQ(tessik_get_calibration_settings(handle, &calibration), TESSIK_ERROR);
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
    EXPECT_LT(tessik_open_device("ovra://127.0.0.1/3"), 0);
}

// One step of a session: a call on a handle and the bytes of the record it filled.
struct Step {
    // More than a label: expect_same_sessions compares it with "gaof refused" to choose the
    // expected result, so renaming that step means changing the comparison too.
    const char* name;
    // Returns the library's result code. Steps that only write leave the record alone, so it stays
    // empty and compares equal on both sides.
    std::function<int(int handle, std::string& record)> run;
};

template <class Record>
std::string bytes_of(const Record& record) {
    // Copies all sizeof record bytes, zeros included, so two records are equal only if every byte
    // is. This suits plain C structs without pointers; a pointer would be compared by its address.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Record cannot be deduced and is named by the caller, while Call is deduced, which lets library
// functions and lambdas be passed alike.
template <class Record, class Call>
Step reading(const char* name, Call call) {
    return {name, [call](int handle, std::string& out) {
                Record record{};
                const int result = call(handle, &record);
                // The bytes are taken whatever the result was, so a refused call is compared as
                // well: both sides must leave the same record behind.
                out = bytes_of(record);
                return result;
            }};
}

// Every command of the instrument, the settings written before they are read back.
std::vector<Step> session() {
    // Static, because the lambdas below use the selectors without capturing them and run after
    // session() has returned.
    static const tessik_adc_selector_t selector{0, 1};
    static const tessik_adc_selector_t refused_selector{7, 0};
    return {
        reading<tessik_identity_information_t>("ginf", tessik_get_identity_information),
        reading<tessik_resistances_t>("gres", tessik_get_resistances),
        reading<tessik_status_t>("gsts", tessik_get_status),
        reading<tessik_last_buffer_t>("glbf", tessik_get_last_buffer),
        reading<tessik_adc_value_t>(
            "gaof",
            [](int h, tessik_adc_value_t* v) { return tessik_get_adc_offset(h, &selector, v); }),
        reading<tessik_adc_value_t>(
            "gafs",
            [](int h, tessik_adc_value_t* v) { return tessik_get_adc_fullscale(h, &selector, v); }),
        reading<tessik_adc_value_t>("gaof refused",
                                    [](int h, tessik_adc_value_t* v) {
                                        return tessik_get_adc_offset(h, &refused_selector, v);
                                    }),
        {"scal",
         [](int h, std::string&) {
             const tessik_calibration_settings_t settings{{9, 8, 7, 6}};
             return tessik_set_calibration_settings(h, &settings);
         }},
        reading<tessik_calibration_settings_t>("gcal", tessik_get_calibration_settings),
        {"sagn",
         [](int h, std::string&) {
             const tessik_adc_gain_t gain{{3, 5}};
             return tessik_set_adc_gain(h, &gain);
         }},
        reading<tessik_adc_gain_t>("gagn", tessik_get_adc_gain),
        {"dbgw",
         [](int h, std::string&) {
             // Neighbouring bytes differ by 3, so a shifted or cut block shows up when dbgr reads
             // it back. The cast keeps the low eight bits: index 85 would give 255 and index 86
             // would give 2.
             tessik_debug_data_t data{};
             for (size_t i = 0; i < sizeof data.Data; ++i)
                 data.Data[i] = static_cast<uint8_t>(i * 3);
             return tessik_debug_write(h, &data);
         }},
        reading<tessik_debug_data_t>("dbgr", tessik_debug_read),
        {"sref",
         [](int h, std::string&) {
             const tessik_reference_res_t value{1, 2};
             return tessik_set_reference_res(h, &value);
         }},
        {"aizc",
         [](int h, std::string&) {
             const tessik_adc_zero_calibration_t value{2};
             return tessik_adc_internal_zero_calibration(h, &value);
         }},
        {"aifc",
         [](int h, std::string&) {
             const tessik_adc_fullscale_calibration_t value{3};
             return tessik_adc_internal_fullscale_calibration(h, &value);
         }},
        {"sync",
         [](int h, std::string&) {
             const tessik_synchronization_t value{6};
             return tessik_synchronization(h, &value);
         }},
        {"save", [](int h, std::string&) { return tessik_save_settings(h); }},
        {"read", [](int h, std::string&) { return tessik_read_settings(h); }},
        {"rerr", [](int h, std::string&) { return tessik_reset_errors(h); }},
        {"profile",
         [](int h, std::string& out) {
             // The library gets its buffer through the malloc callback, so this side frees it. The
             // text is copied to out first, and a pointer still null after a failure gives an
             // empty record and a harmless free.
             char* text = nullptr;
             const int result = tessik_get_profile(
                 h, &text, [](size_t n) { return static_cast<char*>(std::malloc(n)); });
             out = text ? text : "";
             std::free(text);
             return result;
         }},
        {"profile set",
         [](int h, std::string&) {
             // Replaces the gain of 3 and 5 set by sagn with 7 and 9, which the step "gagn after
             // profile" then reads, so the profile must really reach the instrument.
             return tessik_set_profile(h,
                                       "{\"adc_gain\": {\"GainValues\": [7, 9]}, "
                                       "\"calibration_settings\": {\"Reserved\": [1, 2, 3, 4]}}");
         }},
        reading<tessik_adc_gain_t>("gagn after profile", tessik_get_adc_gain),
        {"rest", [](int h, std::string&) { return tessik_reset(h); }},
        {"updf", [](int h, std::string&) { return tessik_update_firmware(h); }},
        {"rbld", [](int h, std::string&) { return tessik_reboot_to_bootloader(h); }},
    };
}

struct Outcome {
    int result;
    std::string record;
};

// Runs all steps in order on one handle. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value; after a failed opening the steps still run, and each result is
// recorded.
std::vector<Outcome> run_session(const std::string& uri) {
    int handle = tessik_open_device(uri.c_str());
    EXPECT_GE(handle, 0) << uri;
    std::vector<Outcome> outcomes;
    for (const Step& step : session()) {
        Outcome outcome{};
        outcome.result = step.run(handle, outcome.record);
        outcomes.push_back(outcome);
    }
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
    return outcomes;
}

// The callers pass URIs of two separate, freshly started instruments, since a session changes
// settings and the second run must not see what the first one wrote.
void expect_same_sessions(const std::string& direct_uri, const std::string& ovra_uri) {
    const std::vector<Outcome> direct = run_session(direct_uri);
    const std::vector<Outcome> bridged = run_session(ovra_uri);
    const std::vector<Step> steps = session();
    // Must be fatal: the loop below indexes both vectors by the same i.
    ASSERT_EQ(direct.size(), bridged.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        const int expected =
            std::string(steps[i].name) == "gaof refused" ? TESSIK_VALUE_ERROR : TESSIK_OK;
        // The direct result is held against a fixed code and the bridged one against the direct
        // result, so a failure tells whether the instrument or the path through the server is at
        // fault.
        EXPECT_EQ(direct[i].result, expected);
        EXPECT_EQ(bridged[i].result, direct[i].result);
        EXPECT_EQ(bridged[i].record, direct[i].record);
    }
}

// The simulated instrument inside the server answers as tessik-sim does over UDP.
TEST(OvraDevice, EveryCommandAndTheProfileAnswerAsOverUdp) {
    testing_tools::SimProcess sim({"--udp", "127.0.0.1:0"});
    ServerProcess server({"--simulate", "1"});
    expect_same_sessions(sim.uri(), "ovra://127.0.0.1/1");
}

// A udp: device behind the server goes through the runtime's framing there.
TEST(OvraDevice, AUdpDeviceBehindTheServerAnswersAsDirectly) {
    testing_tools::SimProcess behind({"--udp", "127.0.0.1:0"});
    testing_tools::SimProcess direct({"--udp", "127.0.0.1:0"});
    ServerProcess server({"--device", "A1=" + behind.uri()});
    // The device was given to the server as A1 and is opened as a1, so this also relies on ids
    // matching whatever the case of their letters.
    expect_same_sessions(direct.uri(), "ovra://127.0.0.1/a1");
}

TEST(OvraDevice, OpeningAnUnknownOrUnparsableDeviceGivesNoHandle) {
    ServerProcess server({"--simulate", "1", "--verbose"});
    for (const char* uri : {"ovra://127.0.0.1/2", "ovra://127.0.0.1/1234567890ABCDEF123456789",
                            "ovra://127.0.0.1/xyz", "OVRA://127.0.0.1/1"}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(tessik_open_device(uri), TESSIK_ERROR);
    }
    // After four refused openings the same server must still serve the device it has.
    int handle = tessik_open_device("ovra://127.0.0.1/1");
    EXPECT_GE(handle, 0);
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
}

TEST(OvraDevice, AServerThatStopsMakesTheNextExchangeALostDevice) {
    // Held by pointer so that reset() can end the server while the handle stays open. The vector
    // type is spelled out because make_unique cannot forward a braced list.
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--simulate", "1"});
    int handle = tessik_open_device("ovra://127.0.0.1/1");
    ASSERT_GE(handle, 0);
    tessik_status_t status{};
    ASSERT_EQ(tessik_get_status(handle, &status), TESSIK_OK);
    server.reset();
    tessik_status_t after{};
    // A nonzero fill reveals a record that was cleared on failure as well as one that was partly
    // written.
    std::memset(&after, 0x5A, sizeof after);
    const tessik_status_t untouched = after;
    EXPECT_EQ(tessik_get_status(handle, &after), TESSIK_NO_DEVICE);
    EXPECT_EQ(std::memcmp(&after, &untouched, sizeof after), 0);
    tessik_close_device(&handle);
}

// Two devices exchange at once from two threads; one device shared by two handles too.
TEST(OvraDevice, ThreadsExchangeAtOnceOnTheirOwnConnections) {
    ServerProcess server({"--simulate", "1", "--simulate", "2"});
    const char* uris[] = {"ovra://127.0.0.1/1", "ovra://127.0.0.1/2", "ovra://127.0.0.1/1"};
    std::vector<std::thread> threads;
    // One element for each thread, sized before any starts. No thread touches another's element,
    // so no lock is needed, and the result is read only after all joins.
    std::vector<int> failures(3, 0);
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            int handle = tessik_open_device(uris[t]);
            if (handle < 0) {
                failures[t] = -1;
                return;
            }
            for (int i = 0; i < 50; ++i) {
                tessik_identity_information_t info{};
                if (tessik_get_identity_information(handle, &info) != TESSIK_OK) ++failures[t];
            }
            tessik_close_device(&handle);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(3, 0));
}

// A device exchange outlasts the bridge client's 3-second wait (a silent instrument takes
// the runtime's whole 10-second budget). Its late reply, and those of requests that queued
// behind it, must never be taken for the answer to a later request.
TEST(OvraServerTessik, ALateReplyIsNeverTakenForTheNextAnswer) {
    testing_tools::SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "gsts=silent"});
    ServerProcess server({"--device", "2=" + sim.uri()});
    int handle = tessik_open_device("ovra://127.0.0.1/2");
    ASSERT_GE(handle, 0);
    tessik_status_t status{};
    EXPECT_EQ(tessik_get_status(handle, &status), TESSIK_ERROR);
    int answered = 0;
    // If each failed call lasts the client's 3 seconds, the status call ends at 3 s and eight
    // attempts reach 27 s, well past the 10-second budget, so one of them must be answered.
    for (int attempt = 0; attempt < 8 && answered == 0; ++attempt) {
        tessik_identity_information_t info{};
        const int result = tessik_get_identity_information(handle, &info);
        if (result == TESSIK_OK) {
            // The result code alone would not reveal a stale reply; the text shows that the answer
            // belongs to an identity request.
            EXPECT_EQ(std::string(info.Text1, 10), "TESSIK-SIM");
            ++answered;
        } else {
            EXPECT_EQ(result, TESSIK_ERROR) << "attempt " << attempt;
        }
    }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
}
}  // namespace
