#include "model.h"

namespace sim {
namespace {

// Offsets 128 + 16 x Selector1 + Selector2, full scales 8388000 + 100 x Selector1 +
// Selector2, for Selector1 0..1 and Selector2 0..3.
std::vector<std::vector<uint32_t>> selector_table(uint32_t base, uint32_t step1) {
    std::vector<std::vector<uint32_t>> table(2);
    for (uint32_t s1 = 0; s1 < 2; ++s1)
        for (uint32_t s2 = 0; s2 < 4; ++s2) table[s1].push_back(base + step1 * s1 + s2);
    return table;
}

Model make_default() {
    Model m{};
    // Text2 fills all 16 bytes: no terminator on the wire.
    m.texts = {"TESSIK-SIM", "resistance meter", "SN 0000-0001"};
    m.versions = {{{1, 4, 210}, {2, 1, 7}, {0, 2, 0}}};  // firmware, hardware, bootloader
    m.identity_number = 20261220;
    m.resistances = {100000, 220000, 4700, 10000, 47000, 1000000};
    m.last_buffer = {8388608, 8390011, 8387120, 8391555, 25, 26};
    m.adc_offset = selector_table(128, 16);
    m.adc_fullscale = selector_table(8388000, 100);
    m.calibration = {0x10, 0x20, 0x30, 0x40};
    m.gain = {1, 1};
    return m;
}

}  // namespace

const Model& default_model() {
    static const Model model = make_default();
    return model;
}

}  // namespace sim
