// The simulator and the tests' fake instrument keep their own copies of the command set, so
// that neither can agree with the library by sharing its mistake; this holds both copies,
// and what the simulator actually answers, against the library's table.
#include "command_set.h"
#include "fake_udp_device.h"
#include "instrument.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const uint8_t* code_bytes(const tessik::CommandShape& row) {
    return reinterpret_cast<const uint8_t*>(row.code);
}

TEST(CommandCopies, TheSimulatorHasExactlyTheTablesCommandsWithTheirLengths) {
    std::set<std::string> simulated;
    for (const sim::CommandInfo& info : sim::all_commands())
        simulated.insert(std::string(info.code, 4));
    EXPECT_EQ(simulated.size(), sim::all_commands().size()) << "a code twice in the simulator";
    EXPECT_EQ(simulated.size(), std::size(tessik::kCommandSet));
    for (const tessik::CommandShape* row : tessik::kCommandSet) {
        SCOPED_TRACE(row->code);
        const sim::CommandInfo* info = sim::find_command(code_bytes(*row));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(int{info->request_length}, int{row->request_length});
        EXPECT_EQ(int{info->response_length}, int{row->response_length});
    }
}

TEST(CommandCopies, TheSimulatorAnswersEachCommandWithTheTablesResponseLength) {
    sim::Instrument instrument;
    for (const tessik::CommandShape* row : tessik::kCommandSet) {
        SCOPED_TRACE(row->code);
        const sim::CommandInfo* info = sim::find_command(code_bytes(*row));
        ASSERT_NE(info, nullptr);
        // Ones are values the built-in model accepts for every command (a gain of 0 is not).
        const std::vector<uint8_t> request(row->request_length, 1);
        const sim::Answer answer = instrument.handle(*info, request.data());
        ASSERT_TRUE(answer.accepted);
        EXPECT_EQ(answer.payload.size(), size_t{row->response_length});
    }
}

TEST(CommandCopies, TheFakeInstrumentReadsTheTablesRequestLengths) {
    std::set<std::string> codes;
    for (const tessik::CommandShape* row : tessik::kCommandSet) {
        SCOPED_TRACE(row->code);
        codes.insert(std::string(row->code, 4));
        EXPECT_EQ(tessik_test::request_payload_length(row->code), size_t{row->request_length});
    }
    EXPECT_EQ(codes.size(), std::size(tessik::kCommandSet)) << "a code twice in the table";
}

}  // namespace
