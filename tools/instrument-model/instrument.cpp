#include "instrument.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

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
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void text(const char* s) {
        const size_t n = std::strlen(s);
        for (size_t i = 0; i < 16; ++i) u8(i < n ? static_cast<uint8_t>(s[i]) : 0);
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

const CommandInfo* find_command(const uint8_t* code) {
    for (const CommandInfo& c : kCommands)
        if (std::memcmp(c.code, code, 4) == 0) return &c;
    return nullptr;
}

Instrument::Instrument()
    : calibration_{0x10, 0x20, 0x30, 0x40},
      saved_calibration_(calibration_),
      gain_{1, 1},
      saved_gain_(gain_) {}

Answer Instrument::handle(const CommandInfo& c, const uint8_t* request) {
    Answer answer;
    Writer w(answer.payload);
    if (is(c, "ginf")) {
        w.text("TESSIK-SIM");
        w.text("resistance meter");  // fills all 16 bytes: no terminator on the wire
        w.text("SN 0000-0001");
        w.u8(1), w.u8(4), w.u16(210);  // firmware
        w.u8(2), w.u8(1), w.u16(7);    // hardware
        w.u8(0), w.u8(2), w.u16(0);    // bootloader
        w.u32(20261220);
        for (int i = 0; i < 8; ++i) w.u8(0);
    } else if (is(c, "gres")) {
        for (uint32_t v : {100000u, 220000u, 4700u, 10000u, 47000u, 1000000u}) w.u32(v);
    } else if (is(c, "glbf")) {
        for (uint32_t v : {8388608u, 8390011u, 8387120u, 8391555u, 25u, 26u}) w.u32(v);
    } else if (is(c, "gsts")) {
        w.u8(mode_);
        w.u8(error_flags_);
        w.u16(static_cast<uint16_t>(reference_[0] | reference_[1] << 8));
        w.u8(sync_value_);
    } else if (is(c, "gaof") || is(c, "gafs")) {
        if (request[0] > 1 || request[1] > 3)
            answer.accepted = false;
        else if (is(c, "gaof"))
            w.u32(128u + 16u * request[0] + request[1]);
        else
            w.u32(8388000u + 100u * request[0] + request[1]);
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
        mode_ = 1;
    }
    if (!answer.accepted) answer.payload.clear();
    return answer;
}

}  // namespace sim
