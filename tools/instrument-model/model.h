// What a simulated instrument reports and the settings it starts with: the built-in
// default, or one read from a model file (model_file.h).
#ifndef INSTRUMENT_MODEL_MODEL_H
#define INSTRUMENT_MODEL_MODEL_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Version {
    uint8_t major;
    uint8_t minor;
    uint16_t release;
};

struct Model {
    // "ginf": three texts of up to 16 bytes (a shorter one is padded with zero bytes),
    // three versions, the identity number and the reserved bytes.
    std::array<std::string, 3> texts;
    std::array<Version, 3> versions;
    uint32_t identity_number;
    std::array<uint8_t, 8> identity_reserved;
    std::array<uint32_t, 6> resistances;  // "gres": ValuesA (2), then ValuesB (4)
    std::array<uint32_t, 6> last_buffer;  // "glbf": ValuesA (4), then ValuesB (2)
    // "gaof" and "gafs": the value for [Selector1][Selector2]; a selector outside the
    // table is rejected ("errv").
    std::vector<std::vector<uint32_t>> adc_offset;
    std::vector<std::vector<uint32_t>> adc_fullscale;
    // Initial settings.
    std::array<uint8_t, 4> calibration;
    std::array<uint8_t, 2> gain;
    std::array<uint8_t, 136> debug_block;
};

const Model& default_model();

}  // namespace sim

#endif
