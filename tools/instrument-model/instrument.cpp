/*
 * Answers instrument commands from a copy of the model and from settings that requests change. A
 * caller looks a command up by its four bytes with find_command and passes the entry, with the
 * request bytes, to handle, which writes the payload through Writer. Calibration and gain exist
 * twice, in use and saved; "save" and "read" copy between the two.
 */
#include "instrument.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Code, request length, response length. The lengths must match what handle reads and writes:
// "ginf" sends 3 x 16 text bytes, 3 x 4 version bytes, 4 for the number and 8 reserved, 72 in all.
const std::vector<CommandInfo> kCommands = {
    {"save", 0, 0},   {"read", 0, 0},   {"ginf", 0, 72}, {"gres", 0, 24}, {"rbld", 0, 0},
    {"dbgr", 0, 136}, {"dbgw", 136, 0}, {"rest", 0, 0},  {"updf", 0, 0},  {"sref", 2, 0},
    {"aizc", 1, 0},   {"aifc", 1, 0},   {"gaof", 2, 4},  {"gafs", 2, 4},  {"glbf", 0, 24},
    {"gsts", 0, 5},   {"rerr", 0, 0},   {"sync", 1, 0},  {"gcal", 0, 4},  {"scal", 4, 0},
    {"gagn", 0, 2},   {"sagn", 2, 0},
};

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    // Low byte first: 0x1234 goes out as 34 12. u32 builds on this, low half first.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // A fixed field of 16 bytes: shorter text is padded with zeros and anything beyond 16 is cut.
    void text(const std::string& s) {
        for (size_t i = 0; i < 16; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    template <size_t N>
    void bytes(const std::array<uint8_t, N>& a) {
        out_.insert(out_.end(), a.begin(), a.end());
    }

private:
    std::vector<uint8_t>& out_;
};

bool is(const CommandInfo& c, const char* code) {
    return std::memcmp(c.code, code, 4) == 0;
}

}  // namespace

const std::vector<CommandInfo>& all_commands() {
    return kCommands;
}

// Compares four bytes without a terminator, so code can point straight into a received frame but
// must have four readable bytes.
const CommandInfo* find_command(const uint8_t* code) {
    for (const CommandInfo& c : kCommands)
        if (std::memcmp(c.code, code, 4) == 0) return &c;
    return nullptr;
}

// The saved copies are initialised from members declared before them, so the declaration order in
// the class matters. A "read" before the first "save" thus restores the model's settings.
Instrument::Instrument(const Model& model)
    : model_(model),
      calibration_(model.calibration),
      saved_calibration_(calibration_),
      gain_(model.gain),
      saved_gain_(gain_),
      debug_block_(model.debug_block) {}

// Does not check lengths: request must hold the command's request_length bytes. A new table entry
// without a branch here would be accepted with an empty payload.
Answer Instrument::handle(const CommandInfo& c, const uint8_t* request) {
    Answer answer;
    Writer w(answer.payload);
    if (is(c, "ginf")) {
        for (const std::string& text : model_.texts) w.text(text);
        for (const Version& v : model_.versions) w.u8(v.major), w.u8(v.minor), w.u16(v.release);
        w.u32(model_.identity_number);
        w.bytes(model_.identity_reserved);
    } else if (is(c, "gres")) {
        for (uint32_t v : model_.resistances) w.u32(v);
    } else if (is(c, "glbf")) {
        for (uint32_t v : model_.last_buffer) w.u32(v);
    } else if (is(c, "gsts")) {
        w.u8(mode_);
        w.u8(error_flags_);
        w.u16(static_cast<uint16_t>(reference_[0] | reference_[1] << 8));
        w.u8(sync_value_);
    } else if (is(c, "gaof") || is(c, "gafs")) {
        const auto& table = is(c, "gaof") ? model_.adc_offset : model_.adc_fullscale;
        // The row is checked before the column, as table[request[0]] may be indexed only once it
        // is known to exist. Rows can differ in length.
        if (request[0] >= table.size() || request[1] >= table[request[0]].size())
            answer.accepted = false;
        else
            w.u32(table[request[0]][request[1]]);
    } else if (is(c, "aizc") || is(c, "aifc")) {
        answer.accepted = request[0] <= 3;
    } else if (is(c, "gcal")) {
        w.bytes(calibration_);
    } else if (is(c, "scal")) {
        std::copy_n(request, calibration_.size(), calibration_.begin());
    } else if (is(c, "gagn")) {
        w.bytes(gain_);
    } else if (is(c, "sagn")) {
        if (request[0] == 0 || request[1] == 0)
            answer.accepted = false;  // a gain of 0 would stop the ADC
        else
            std::copy_n(request, gain_.size(), gain_.begin());
    } else if (is(c, "dbgr")) {
        w.bytes(debug_block_);
    } else if (is(c, "dbgw")) {
        std::copy_n(request, debug_block_.size(), debug_block_.begin());
    } else if (is(c, "sref")) {
        std::copy_n(request, 2, reference_);
    } else if (is(c, "sync")) {
        sync_value_ = request[0];
    } else if (is(c, "save")) {
        // Debug block, reference and sync value are not part of what is saved.
        saved_calibration_ = calibration_;
        saved_gain_ = gain_;
    } else if (is(c, "read")) {
        calibration_ = saved_calibration_;
        gain_ = saved_gain_;
    } else if (is(c, "rerr")) {
        error_flags_ = 0;
    } else if (is(c, "rbld")) {
        mode_ = 2;
    } else if (is(c, "rest") || is(c, "updf")) {
        // Changes the mode alone; settings and error flags stay as they were.
        mode_ = 1;
    }
    if (!answer.accepted) answer.payload.clear();
    return answer;
}

}  // namespace sim
