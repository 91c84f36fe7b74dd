#include "commands.h"

#include "command_set.h"
#include "hex.h"

#include <tessik.h>

#include <algorithm>

namespace ctl {
namespace {

// The cast loses nothing as long as the command line has limited the value to 0 to 255. at()
// throws if a command asks for more bytes than it names in byte_args.
uint8_t byte(const Arguments& args, size_t i) {
    return static_cast<uint8_t>(args.bytes.at(i));
}

using tessik::NoRecord;

// A command that only reads a record: fill names its fields. The row and the call agree on
// the record, or this does not compile.
template <typename T>
Command reader(const char* name, const tessik::Command<NoRecord, T>& row, const char* help,
               int (*call)(int, T*), void (*fill)(const T&, Record&)) {
    return {name,
            row.code,
            help,
            {},
            false,
            true,
            [call, fill](int handle, const Arguments&, Record& out) {
                T value{};
                const int result = call(handle, &value);
                if (result == TESSIK_OK) fill(value, out);
                return result;
            },
            [fill](Record& out) { fill(T{}, out); }};
}

// Each text goes in with the size of its field, so the record is given a bound as well as a start.
void identity_fields(const tessik_identity_information_t& v, Record& out) {
    out.text("Text1", v.Text1, sizeof v.Text1);
    out.text("Text2", v.Text2, sizeof v.Text2);
    out.text("Text3", v.Text3, sizeof v.Text3);
    out.number("Major1", v.Major1);
    out.number("Minor1", v.Minor1);
    out.number("Release1", v.Release1);
    out.number("Major2", v.Major2);
    out.number("Minor2", v.Minor2);
    out.number("Release2", v.Release2);
    out.number("Major3", v.Major3);
    out.number("Minor3", v.Minor3);
    out.number("Release3", v.Release3);
    out.number("IdentityNumber", v.IdentityNumber);
    out.numbers("Reserved", v.Reserved);
}

// "gres" and "glbf" name their two arrays alike.
template <typename T>
void two_arrays(const T& v, Record& out) {
    out.numbers("ValuesA", v.ValuesA);
    out.numbers("ValuesB", v.ValuesB);
}

void status_fields(const tessik_status_t& v, Record& out) {
    out.number("Status1", v.Status1);
    out.number("Status2", v.Status2);
    out.number("Status3", v.Status3);
    out.number("Status4", v.Status4);
}

// As text, the whole block in the hex digits debug-write takes, so one can be fed to the other.
void debug_fields(const tessik_debug_data_t& v, Record& out) {
    out.numbers("Data", v.Data);
    out.numbers("Reserved", v.Reserved);
    // Data comes first and Reserved second, the same split debug-write uses. Changing the order in
    // one place only would make a block that is read and written back land in the wrong fields.
    out.text_form(tools::to_hex(v.Data, sizeof v.Data) +
                  tools::to_hex(v.Reserved, sizeof v.Reserved));
}

void calibration_fields(const tessik_calibration_settings_t& v, Record& out) {
    out.numbers("Reserved", v.Reserved);
}

void gain_fields(const tessik_adc_gain_t& v, Record& out) {
    out.numbers("GainValues", v.GainValues);
}

// A command without payloads: only the result matters.
Command plain(const char* name, const tessik::Command<NoRecord, NoRecord>& row, const char* help,
              int (*call)(int)) {
    return {name, row.code, help, {}, false, false, [call](int handle, const Arguments&, Record&) {
                return call(handle);
            }};
}

// A command that only writes a record, made from the command line's arguments: one byte
// argument for each name in byte_args, or, without names, one hex block (debug-write).
template <typename T>
Command writer(const char* name, const tessik::Command<T, NoRecord>& row, const char* help,
               std::vector<const char*> byte_args, int (*call)(int, const T*),
               T (*make)(const Arguments&)) {
    const bool takes_block = byte_args.empty();
    return {name,
            row.code,
            help,
            std::move(byte_args),
            takes_block,
            false,
            [call, make](int handle, const Arguments& args, Record&) {
                const T value = make(args);
                return call(handle, &value);
            }};
}

// aizc, aifc and sync: one byte.
template <typename T>
T one_value(const Arguments& args) {
    T value{};
    value.Value = byte(args, 0);
    return value;
}

tessik_reference_res_t reference_res(const Arguments& args) {
    return {byte(args, 0), byte(args, 1)};
}

tessik_calibration_settings_t calibration(const Arguments& args) {
    tessik_calibration_settings_t v{};
    for (size_t i = 0; i < sizeof v.Reserved; ++i) v.Reserved[i] = byte(args, i);
    return v;
}

tessik_adc_gain_t gain(const Arguments& args) {
    return {{byte(args, 0), byte(args, 1)}};
}

// The hex block, as long as the debug block at most, the rest zero.
tessik_debug_data_t debug_block(const Arguments& args) {
    uint8_t block[sizeof(tessik_debug_data_t)] = {};
    std::copy_n(args.block.begin(), std::min(args.block.size(), sizeof block), block);
    tessik_debug_data_t v{};
    std::copy_n(block, sizeof v.Data, v.Data);
    std::copy_n(block + sizeof v.Data, sizeof v.Reserved, v.Reserved);
    return v;
}

// "gaof" and "gafs": a selector in, one value out.
Command adc_value(const char* name,
                  const tessik::Command<tessik_adc_selector_t, tessik_adc_value_t>& row,
                  const char* help,
                  int (*call)(int, const tessik_adc_selector_t*, tessik_adc_value_t*)) {
    return {name,
            row.code,
            help,
            {"SELECTOR1", "SELECTOR2"},
            false,
            true,
            [call](int handle, const Arguments& args, Record& out) {
                const tessik_adc_selector_t selector{byte(args, 0), byte(args, 1)};
                tessik_adc_value_t value{};
                const int result = call(handle, &selector, &value);
                if (result == TESSIK_OK) out.number("Value", value.Value);
                return result;
            },
            [](Record& out) { out.number("Value", 0); }};
}

std::vector<Command> build() {
    std::vector<Command> list;
    list.push_back(plain("save-settings", tessik::kSaveSettings, "Store the device's settings",
                         tessik_save_settings));
    list.push_back(plain("read-settings", tessik::kReadSettings,
                         "Reload the device's stored settings", tessik_read_settings));
    list.push_back(reader("identity", tessik::kGetIdentityInformation,
                          "Identity texts, versions and number", tessik_get_identity_information,
                          identity_fields));
    list.push_back(reader("resistances", tessik::kGetResistances, "The resistances",
                          tessik_get_resistances, two_arrays<tessik_resistances_t>));
    list.push_back(plain("reboot-to-bootloader", tessik::kRebootToBootloader,
                         "Restart into the bootloader", tessik_reboot_to_bootloader));
    list.push_back(reader("debug-read", tessik::kDebugRead,
                          "Read the 136-byte debug block, in hex as debug-write takes it",
                          tessik_debug_read, debug_fields));
    list.push_back(writer("debug-write", tessik::kDebugWrite,
                          "Write the debug block: DATA is up to 272 hex digits, the rest is zero",
                          {}, tessik_debug_write, debug_block));
    list.push_back(plain("reset", tessik::kReset, "Reset the device", tessik_reset));
    list.push_back(plain("update-firmware", tessik::kUpdateFirmware, "Start a firmware update",
                         tessik_update_firmware));
    list.push_back(writer("set-reference-res", tessik::kSetReferenceRes,
                          "Set the reference res values", {"VALUE1", "VALUE2"},
                          tessik_set_reference_res, reference_res));
    list.push_back(writer("adc-zero-calibration", tessik::kAdcInternalZeroCalibration,
                          "Internal zero calibration of the ADC", {"VALUE"},
                          tessik_adc_internal_zero_calibration,
                          one_value<tessik_adc_zero_calibration_t>));
    list.push_back(writer("adc-fullscale-calibration", tessik::kAdcInternalFullscaleCalibration,
                          "Internal full-scale calibration of the ADC", {"VALUE"},
                          tessik_adc_internal_fullscale_calibration,
                          one_value<tessik_adc_fullscale_calibration_t>));
    list.push_back(adc_value("adc-offset", tessik::kGetAdcOffset,
                             "The ADC offset chosen by the selector", tessik_get_adc_offset));
    list.push_back(adc_value("adc-fullscale", tessik::kGetAdcFullscale,
                             "The ADC full scale chosen by the selector",
                             tessik_get_adc_fullscale));
    list.push_back(reader("last-buffer", tessik::kGetLastBuffer, "The last buffer",
                          tessik_get_last_buffer, two_arrays<tessik_last_buffer_t>));
    list.push_back(
        reader("status", tessik::kGetStatus, "The status", tessik_get_status, status_fields));
    list.push_back(plain("reset-errors", tessik::kResetErrors, "Clear the device's errors",
                         tessik_reset_errors));
    list.push_back(writer("sync", tessik::kSynchronization, "Synchronization", {"VALUE"},
                          tessik_synchronization, one_value<tessik_synchronization_t>));
    list.push_back(reader("calibration", tessik::kGetCalibrationSettings,
                          "Read the calibration settings", tessik_get_calibration_settings,
                          calibration_fields));
    list.push_back(writer("set-calibration", tessik::kSetCalibrationSettings,
                          "Write the calibration settings", {"BYTE0", "BYTE1", "BYTE2", "BYTE3"},
                          tessik_set_calibration_settings, calibration));
    list.push_back(reader("adc-gain", tessik::kGetAdcGain, "Read the ADC gain", tessik_get_adc_gain,
                          gain_fields));
    list.push_back(writer("set-adc-gain", tessik::kSetAdcGain, "Write the ADC gain",
                          {"GAIN0", "GAIN1"}, tessik_set_adc_gain, gain));
    return list;
}

}  // namespace

const std::vector<Command>& commands() {
    // Built on the first call, which C++ makes thread-safe, and const from then on. Callers may
    // therefore keep the reference and use a command's index as a lasting key.
    static const std::vector<Command> list = build();
    return list;
}

size_t debug_block_size() {
    return tessik::kDebugWrite.request_length;
}

}  // namespace ctl
