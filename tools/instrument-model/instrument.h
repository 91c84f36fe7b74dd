// The simulated instrument: its command table and the settings it keeps while it runs.
#ifndef INSTRUMENT_MODEL_INSTRUMENT_H
#define INSTRUMENT_MODEL_INSTRUMENT_H

#include "model.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct CommandInfo {
    char code[5];
    uint8_t request_length;
    uint8_t response_length;
};

// The simulator's own copy of the command set, written apart from the library's table so
// that a slip in one shows against the other (tests/tools/command_copies_test.cpp).
const std::vector<CommandInfo>& all_commands();
// The command with this 4-byte code, or nullptr.
const CommandInfo* find_command(const uint8_t* code);

struct Answer {
    bool accepted = true;          // false: the device rejects the values ("errv")
    std::vector<uint8_t> payload;  // exactly the command's response length when accepted
};

class Instrument {
public:
    // Reports the model's values and starts with its settings.
    explicit Instrument(const Model& model = default_model());

    Answer handle(const CommandInfo& command, const uint8_t* request);

    // Framing faults the device noticed; "gsts" reports them until "rerr".
    void note_bad_crc() { error_flags_ |= 0x01; }
    void note_unknown_command() { error_flags_ |= 0x02; }

private:
    Model model_;
    std::array<uint8_t, 4> calibration_;
    std::array<uint8_t, 4> saved_calibration_;
    std::array<uint8_t, 2> gain_;
    std::array<uint8_t, 2> saved_gain_;
    std::array<uint8_t, 136> debug_block_;
    uint8_t reference_[2] = {0, 0};
    uint8_t mode_ = 1;  // 1 measuring, 2 bootloader
    uint8_t error_flags_ = 0;
    uint8_t sync_value_ = 0;
};

}  // namespace sim

#endif
