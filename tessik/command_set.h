// The instrument's 22 commands, one row each: code, payload lengths and the records the
// payloads carry. The library sends by these rows and tessikctl names its commands by
// them; the simulator and the tests' fake instrument keep copies of their own on purpose,
// and one test holds those against this table.
#ifndef TESSIK_COMMAND_SET_H
#define TESSIK_COMMAND_SET_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tessik.h"

namespace tessik {

struct CommandShape {
    char code[5];  // 4 letters, sent without the terminator
    uint8_t request_length;
    uint8_t response_length;
};

// The record type of a payload that a command does not have.
struct NoRecord {};

// A row with its records as types, so that a caller binds the right record to a command
// at compile time.
template <class RequestRecord, class ResponseRecord>
struct Command : CommandShape {
    using Request = RequestRecord;
    using Response = ResponseRecord;
};

// In the order of the API.
inline constexpr Command<NoRecord, NoRecord> kSaveSettings{{"save", 0, 0}};
inline constexpr Command<NoRecord, NoRecord> kReadSettings{{"read", 0, 0}};
inline constexpr Command<NoRecord, tessik_identity_information_t> kGetIdentityInformation{
    {"ginf", 0, 72}};
inline constexpr Command<NoRecord, tessik_resistances_t> kGetResistances{{"gres", 0, 24}};
inline constexpr Command<NoRecord, NoRecord> kRebootToBootloader{{"rbld", 0, 0}};
inline constexpr Command<NoRecord, tessik_debug_data_t> kDebugRead{{"dbgr", 0, 136}};
inline constexpr Command<tessik_debug_data_t, NoRecord> kDebugWrite{{"dbgw", 136, 0}};
inline constexpr Command<NoRecord, NoRecord> kReset{{"rest", 0, 0}};
inline constexpr Command<NoRecord, NoRecord> kUpdateFirmware{{"updf", 0, 0}};
inline constexpr Command<tessik_reference_res_t, NoRecord> kSetReferenceRes{{"sref", 2, 0}};
inline constexpr Command<tessik_adc_zero_calibration_t, NoRecord> kAdcInternalZeroCalibration{
    {"aizc", 1, 0}};
inline constexpr Command<tessik_adc_fullscale_calibration_t, NoRecord>
    kAdcInternalFullscaleCalibration{{"aifc", 1, 0}};
inline constexpr Command<tessik_adc_selector_t, tessik_adc_value_t> kGetAdcOffset{{"gaof", 2, 4}};
inline constexpr Command<tessik_adc_selector_t, tessik_adc_value_t> kGetAdcFullscale{
    {"gafs", 2, 4}};
inline constexpr Command<NoRecord, tessik_last_buffer_t> kGetLastBuffer{{"glbf", 0, 24}};
inline constexpr Command<NoRecord, tessik_status_t> kGetStatus{{"gsts", 0, 5}};
inline constexpr Command<NoRecord, NoRecord> kResetErrors{{"rerr", 0, 0}};
inline constexpr Command<tessik_synchronization_t, NoRecord> kSynchronization{{"sync", 1, 0}};
inline constexpr Command<NoRecord, tessik_calibration_settings_t> kGetCalibrationSettings{
    {"gcal", 0, 4}};
inline constexpr Command<tessik_calibration_settings_t, NoRecord> kSetCalibrationSettings{
    {"scal", 4, 0}};
inline constexpr Command<NoRecord, tessik_adc_gain_t> kGetAdcGain{{"gagn", 0, 2}};
inline constexpr Command<tessik_adc_gain_t, NoRecord> kSetAdcGain{{"sagn", 2, 0}};

// Every row, for whoever walks the whole set.
inline constexpr const CommandShape* kCommandSet[] = {
    &kSaveSettings,
    &kReadSettings,
    &kGetIdentityInformation,
    &kGetResistances,
    &kRebootToBootloader,
    &kDebugRead,
    &kDebugWrite,
    &kReset,
    &kUpdateFirmware,
    &kSetReferenceRes,
    &kAdcInternalZeroCalibration,
    &kAdcInternalFullscaleCalibration,
    &kGetAdcOffset,
    &kGetAdcFullscale,
    &kGetLastBuffer,
    &kGetStatus,
    &kResetErrors,
    &kSynchronization,
    &kGetCalibrationSettings,
    &kSetCalibrationSettings,
    &kGetAdcGain,
    &kSetAdcGain,
};
static_assert(std::size(kCommandSet) == 22, "the instrument has 22 commands");

}  // namespace tessik

#endif
