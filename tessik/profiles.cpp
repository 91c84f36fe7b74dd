// Device profiles: the calibration settings and the ADC gain as one JSON text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "json_reader.h"
#include "tessik.h"

namespace tessik {
namespace {

constexpr const char* kCalibration = "calibration_settings";
constexpr const char* kCalibrationValues = "Reserved";
constexpr const char* kGain = "adc_gain";
constexpr const char* kGainValues = "GainValues";

picojson::value section(const char* key, const uint8_t* bytes, size_t count) {
    picojson::array values;
    for (size_t i = 0; i < count; ++i) values.emplace_back(static_cast<int64_t>(bytes[i]));
    picojson::object inner;
    inner[key] = picojson::value(values);
    return picojson::value(inner);
}

// Objects with their members on indented lines, everything else on one line.
void write_indented(const picojson::value& value, int depth, std::string& out) {
    if (!value.is<picojson::object>()) {
        out += value.serialize();
        return;
    }
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    out += "{\n";
    bool first = true;
    for (const auto& member : value.get<picojson::object>()) {
        if (!first) out += ",\n";
        first = false;
        out += indent + picojson::value(member.first).serialize() + ": ";
        write_indented(member.second, depth + 1, out);
    }
    out += "\n" + std::string(static_cast<size_t>(depth) * 2, ' ') + "}";
}

// The low 8 bits of an element, negative values in two's complement.
uint8_t element_byte(const picojson::value& element) {
    if (element.is<int64_t>())
        return static_cast<uint8_t>(static_cast<uint64_t>(element.get<int64_t>()));
    // Beyond 64 bits or with a fraction: the whole part, modulo 256.
    double whole = std::fmod(std::trunc(element.get<double>()), 256.0);
    return static_cast<uint8_t>(whole < 0 ? whole + 256.0 : whole);
}

// Stores the inner array into bytes when it has exactly count numbers.
bool overlay(const picojson::object& section, const char* key, uint8_t* bytes, size_t count) {
    auto member = section.find(key);
    if (member == section.end() || !member->second.is<picojson::array>()) return false;
    const picojson::array& values = member->second.get<picojson::array>();
    if (values.size() != count) return false;
    for (const auto& element : values) {
        if (!element.is<double>()) return false;
    }
    for (size_t i = 0; i < count; ++i) bytes[i] = element_byte(values[i]);
    return true;
}

// Read, overlay and write back one section, when the document has it as an object.
template <class Record>
int apply_section(const picojson::object& document, const char* key, const char* inner_key,
                  Record& record, uint8_t* bytes, size_t count, int (*get)(int, Record*),
                  int (*set)(int, const Record*), int handle) {
    auto member = document.find(key);
    if (member == document.end() || !member->second.is<picojson::object>()) return TESSIK_OK;
    int result = TESSIK_OK;
    if (get(handle, &record) != TESSIK_OK) result = TESSIK_ERROR;
    if (!overlay(member->second.get<picojson::object>(), inner_key, bytes, count))
        result = TESSIK_ERROR;
    if (set(handle, &record) != TESSIK_OK) result = TESSIK_ERROR;
    return result;
}

}  // namespace
}  // namespace tessik

extern "C" {

TESSIK_API int tessik_get_profile(int handle, char** profile, tessik_allocator_t allocate) {
    using namespace tessik;
    if (profile == nullptr || allocate == nullptr) return TESSIK_ERROR;
    int result = TESSIK_OK;
    // A failed read leaves zeros in its section.
    tessik_calibration_settings_t calibration = {};
    if (tessik_get_calibration_settings(handle, &calibration) != TESSIK_OK) result = TESSIK_ERROR;
    tessik_adc_gain_t gain = {};
    if (tessik_get_adc_gain(handle, &gain) != TESSIK_OK) result = TESSIK_ERROR;

    picojson::object document;
    document[kCalibration] =
        section(kCalibrationValues, calibration.Reserved, sizeof calibration.Reserved);
    document[kGain] = section(kGainValues, gain.GainValues, sizeof gain.GainValues);
    std::string text;
    write_indented(picojson::value(document), 0, text);
    text += "\n";

    char* buffer = allocate(text.size() + 1);
    *profile = buffer;
    if (buffer == nullptr) return TESSIK_ERROR;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return result;
}

TESSIK_API int tessik_set_profile(int handle, const char* profile) {
    using namespace tessik;
    if (profile == nullptr) return TESSIK_ERROR;
    picojson::value document;
    // A text broken after its object began is refused whole, not applied in part.
    if (!read_json(profile, &document) || !document.is<picojson::object>()) return TESSIK_ERROR;
    const picojson::object& members = document.get<picojson::object>();

    tessik_calibration_settings_t calibration = {};
    int result =
        apply_section(members, kCalibration, kCalibrationValues, calibration, calibration.Reserved,
                      sizeof calibration.Reserved, tessik_get_calibration_settings,
                      tessik_set_calibration_settings, handle);
    tessik_adc_gain_t gain = {};
    if (apply_section(members, kGain, kGainValues, gain, gain.GainValues, sizeof gain.GainValues,
                      tessik_get_adc_gain, tessik_set_adc_gain, handle) != TESSIK_OK) {
        result = TESSIK_ERROR;
    }
    return result;
}

}  // extern "C"
