// Opening and closing devices and the instrument's commands: each command encodes its
// input record, makes one exchange and decodes its output record, in record order.
#include <array>
#include <cstring>
#include <type_traits>

#include "codec.h"
#include "command_set.h"
#include "handle_table.h"
#include "tessik.h"
#include "vrel/vrel.h"

namespace tessik {
namespace {

// The bytes each record's codec visits, held against the command table at compile time.
template <class Record>
struct Wire;
template <>
struct Wire<NoRecord> {
    static constexpr uint8_t size = 0;
};
// Three version groups of 4 bytes and the 4-byte IdentityNumber take 16, which leaves 56 for the
// texts and Reserved.
template <>
struct Wire<tessik_identity_information_t> {
    static constexpr uint8_t size = 72;
};
// Six 32-bit values, ValuesA and ValuesB together.
template <>
struct Wire<tessik_resistances_t> {
    static constexpr uint8_t size = 24;
};
template <>
struct Wire<tessik_last_buffer_t> {
    static constexpr uint8_t size = 24;
};
// 1 + 1 + 2 + 1 bytes; Status3 is the 16-bit one.
template <>
struct Wire<tessik_status_t> {
    static constexpr uint8_t size = 5;
};
template <>
struct Wire<tessik_debug_data_t> {
    static constexpr uint8_t size = 136;
};
template <>
struct Wire<tessik_calibration_settings_t> {
    static constexpr uint8_t size = 4;
};
template <>
struct Wire<tessik_adc_gain_t> {
    static constexpr uint8_t size = 2;
};
template <>
struct Wire<tessik_reference_res_t> {
    static constexpr uint8_t size = 2;
};
template <>
struct Wire<tessik_adc_selector_t> {
    static constexpr uint8_t size = 2;
};
template <>
struct Wire<tessik_adc_value_t> {
    static constexpr uint8_t size = 4;
};
template <>
struct Wire<tessik_adc_zero_calibration_t> {
    static constexpr uint8_t size = 1;
};
template <>
struct Wire<tessik_adc_fullscale_calibration_t> {
    static constexpr uint8_t size = 1;
};
template <>
struct Wire<tessik_synchronization_t> {
    static constexpr uint8_t size = 1;
};

// T is deduced from both the array and the pop function, so reading an array with a pop of another
// width does not compile.
template <class T, size_t N>
void pop_each(const uint8_t*& cursor, T (&values)[N], T (*pop)(const uint8_t*&)) {
    for (T& value : values) value = pop(cursor);
}

// Copies the bytes as they come and adds no NUL, so a text that fills its array is not terminated.
template <size_t N>
void pop_each(const uint8_t*& cursor, char (&text)[N]) {
    for (char& c : text) c = static_cast<char>(pop_uint8_t(cursor));
}

template <size_t N>
void push_each(uint8_t*& cursor, const uint8_t (&values)[N]) {
    for (uint8_t value : values) push_uint8_t(cursor, value);
}

// The order of these statements is the layout: moving or dropping one shifts every later field.
// The same holds for all the decode and encode functions below.
void decode(const uint8_t*& c, tessik_identity_information_t& r) {
    pop_each(c, r.Text1);
    pop_each(c, r.Text2);
    pop_each(c, r.Text3);
    r.Major1 = pop_uint8_t(c);
    r.Minor1 = pop_uint8_t(c);
    r.Release1 = pop_uint16_t(c);
    r.Major2 = pop_uint8_t(c);
    r.Minor2 = pop_uint8_t(c);
    r.Release2 = pop_uint16_t(c);
    r.Major3 = pop_uint8_t(c);
    r.Minor3 = pop_uint8_t(c);
    r.Release3 = pop_uint16_t(c);
    r.IdentityNumber = pop_uint32_t(c);
    pop_each(c, r.Reserved, pop_uint8_t);
}

void decode(const uint8_t*& c, tessik_resistances_t& r) {
    pop_each(c, r.ValuesA, pop_uint32_t);
    pop_each(c, r.ValuesB, pop_uint32_t);
}

void decode(const uint8_t*& c, tessik_last_buffer_t& r) {
    pop_each(c, r.ValuesA, pop_uint32_t);
    pop_each(c, r.ValuesB, pop_uint32_t);
}

// Bytes 01 02 34 12 05 give Status1 = 1, Status2 = 2, Status3 = 0x1234 and Status4 = 5, the low
// byte of Status3 coming first.
void decode(const uint8_t*& c, tessik_status_t& r) {
    r.Status1 = pop_uint8_t(c);
    r.Status2 = pop_uint8_t(c);
    r.Status3 = pop_uint16_t(c);
    r.Status4 = pop_uint8_t(c);
}

void decode(const uint8_t*& c, tessik_debug_data_t& r) {
    pop_each(c, r.Data, pop_uint8_t);
    pop_each(c, r.Reserved, pop_uint8_t);
}

void decode(const uint8_t*& c, tessik_calibration_settings_t& r) {
    pop_each(c, r.Reserved, pop_uint8_t);
}
void decode(const uint8_t*& c, tessik_adc_gain_t& r) {
    pop_each(c, r.GainValues, pop_uint8_t);
}
void decode(const uint8_t*& c, tessik_adc_value_t& r) {
    r.Value = pop_uint32_t(c);
}

// Mirrors the decode of the same record, so a block that was read can be written back unchanged.
void encode(uint8_t*& c, const tessik_debug_data_t& r) {
    push_each(c, r.Data);
    push_each(c, r.Reserved);
}

void encode(uint8_t*& c, const tessik_calibration_settings_t& r) {
    push_each(c, r.Reserved);
}
void encode(uint8_t*& c, const tessik_adc_gain_t& r) {
    push_each(c, r.GainValues);
}

void encode(uint8_t*& c, const tessik_reference_res_t& r) {
    push_uint8_t(c, r.Value1);
    push_uint8_t(c, r.Value2);
}

void encode(uint8_t*& c, const tessik_adc_selector_t& r) {
    push_uint8_t(c, r.Selector1);
    push_uint8_t(c, r.Selector2);
}

void encode(uint8_t*& c, const tessik_adc_zero_calibration_t& r) {
    push_uint8_t(c, r.Value);
}
void encode(uint8_t*& c, const tessik_adc_fullscale_calibration_t& r) {
    push_uint8_t(c, r.Value);
}
void encode(uint8_t*& c, const tessik_synchronization_t& r) {
    push_uint8_t(c, r.Value);
}

void encode(uint8_t*&, const NoRecord&) {}
void decode(const uint8_t*&, NoRecord&) {}

// The shape every command shares: handle check, lookup, one exchange. Runtime results
// have the values of the library's codes and pass through unchanged.
int exchange(int handle, const char* code, const uint8_t* request, uint8_t request_length,
             uint8_t* response, uint8_t response_length) {
    if (handle < 0) return TESSIK_ERROR;
    // Held in a named local so that it outlives the request below, which works on the device it
    // gives.
    const HandleTable::Use use = handle_table().find(handle);
    if (use.device() == nullptr) return TESSIK_ERROR;
    // The code is passed without a length; every code in use has four characters, and a new one
    // should keep to that.
    return vrel_device_send_request(use.device(), reinterpret_cast<const uint8_t*>(code), request,
                                    request_length, response, response_length);
}

template <const auto& Row>
using RequestOf = typename std::decay_t<decltype(Row)>::Request;
template <const auto& Row>
using ResponseOf = typename std::decay_t<decltype(Row)>::Response;

// One exchange of the command in Row, its buffers the row's lengths; a payload the command
// does not have goes as a null buffer of length 0.
template <const auto& Row>
int call(int handle, const RequestOf<Row>& in, ResponseOf<Row>& out) {
    static_assert(Wire<RequestOf<Row>>::size == Row.request_length &&
                      Wire<ResponseOf<Row>>::size == Row.response_length,
                  "the records' codecs visit exactly the command's payloads");
    std::array<uint8_t, Row.request_length> request{};
    std::array<uint8_t, Row.response_length> response{};
    uint8_t* write = request.data();
    encode(write, in);
    const int result =
        exchange(handle, Row.code, request.empty() ? nullptr : request.data(), Row.request_length,
                 response.empty() ? nullptr : response.data(), Row.response_length);
    if (result == TESSIK_OK) {
        const uint8_t* read = response.data();
        decode(read, out);
    }
    return result;
}

template <const auto& Row>
int command(int handle) {
    NoRecord none;
    return call<Row>(handle, none, none);
}

template <const auto& Row>
int command(int handle, const RequestOf<Row>* in) {
    NoRecord none;
    return call<Row>(handle, *in, none);
}

template <const auto& Row>
int query(int handle, ResponseOf<Row>* out) {
    return call<Row>(handle, NoRecord{}, *out);
}

template <const auto& Row>
int query(int handle, const RequestOf<Row>* in, ResponseOf<Row>* out) {
    return call<Row>(handle, *in, *out);
}

}  // namespace
}  // namespace tessik

using tessik::command;
using tessik::query;

extern "C" {

// Returns a handle of zero or more, or TESSIK_ERROR; zero is a valid handle, so callers must test
// for a negative value.
TESSIK_API int tessik_open_device(const char* uri) {
    if (uri == nullptr) return TESSIK_ERROR;
    vrel_device_t* device = vrel_device_create(uri);
    if (device == nullptr) return TESSIK_ERROR;
    int handle = tessik::handle_table().insert(device);
    if (handle < 0) {
        // The table did not accept the device, so it still belongs to this function and would leak
        // without this.
        vrel_device_destroy(&device);
        return TESSIK_ERROR;
    }
    return handle;
}

// The device is taken out of the table before it is destroyed. The caller's variable is only read
// and keeps its old number. Unlike in exchange, any runtime failure is reduced to TESSIK_ERROR.
TESSIK_API int tessik_close_device(int* handle) {
    if (handle == nullptr || *handle < 0) return TESSIK_ERROR;
    vrel_device_t* device = tessik::handle_table().take(*handle);
    if (device == nullptr) return TESSIK_ERROR;
    return vrel_device_destroy(&device) == VREL_OK ? TESSIK_OK : TESSIK_ERROR;
}

// Callers hold the text in 6 bytes, so a longer version would need a new interface.
static_assert(sizeof(TESSIK_VERSION) <= 6, "tessik_libversion writes at most 6 bytes");

// sizeof counts the closing NUL, so the caller gets a terminated string; a version of five
// characters fills the 6 bytes.
TESSIK_API int tessik_libversion(char* version) {
    if (version == nullptr) return TESSIK_ERROR;
    std::memcpy(version, TESSIK_VERSION, sizeof(TESSIK_VERSION));
    return TESSIK_OK;
}

TESSIK_API int tessik_save_settings(int handle) {
    return command<tessik::kSaveSettings>(handle);
}
TESSIK_API int tessik_read_settings(int handle) {
    return command<tessik::kReadSettings>(handle);
}
TESSIK_API int tessik_reboot_to_bootloader(int handle) {
    return command<tessik::kRebootToBootloader>(handle);
}
TESSIK_API int tessik_reset(int handle) {
    return command<tessik::kReset>(handle);
}
TESSIK_API int tessik_update_firmware(int handle) {
    return command<tessik::kUpdateFirmware>(handle);
}
TESSIK_API int tessik_reset_errors(int handle) {
    return command<tessik::kResetErrors>(handle);
}

TESSIK_API int tessik_get_identity_information(int handle, tessik_identity_information_t* info) {
    return query<tessik::kGetIdentityInformation>(handle, info);
}
TESSIK_API int tessik_get_resistances(int handle, tessik_resistances_t* resistances) {
    return query<tessik::kGetResistances>(handle, resistances);
}
TESSIK_API int tessik_debug_read(int handle, tessik_debug_data_t* data) {
    return query<tessik::kDebugRead>(handle, data);
}
TESSIK_API int tessik_get_last_buffer(int handle, tessik_last_buffer_t* buffer) {
    return query<tessik::kGetLastBuffer>(handle, buffer);
}
TESSIK_API int tessik_get_status(int handle, tessik_status_t* status) {
    return query<tessik::kGetStatus>(handle, status);
}
TESSIK_API int tessik_get_calibration_settings(int handle,
                                               tessik_calibration_settings_t* settings) {
    return query<tessik::kGetCalibrationSettings>(handle, settings);
}
TESSIK_API int tessik_get_adc_gain(int handle, tessik_adc_gain_t* gain) {
    return query<tessik::kGetAdcGain>(handle, gain);
}

TESSIK_API int tessik_get_adc_offset(int handle, const tessik_adc_selector_t* selector,
                                     tessik_adc_value_t* value) {
    return query<tessik::kGetAdcOffset>(handle, selector, value);
}
TESSIK_API int tessik_get_adc_fullscale(int handle, const tessik_adc_selector_t* selector,
                                        tessik_adc_value_t* value) {
    return query<tessik::kGetAdcFullscale>(handle, selector, value);
}

TESSIK_API int tessik_debug_write(int handle, const tessik_debug_data_t* data) {
    return command<tessik::kDebugWrite>(handle, data);
}
TESSIK_API int tessik_set_reference_res(int handle, const tessik_reference_res_t* value) {
    return command<tessik::kSetReferenceRes>(handle, value);
}
TESSIK_API int tessik_adc_internal_zero_calibration(int handle,
                                                    const tessik_adc_zero_calibration_t* value) {
    return command<tessik::kAdcInternalZeroCalibration>(handle, value);
}
TESSIK_API int tessik_adc_internal_fullscale_calibration(
    int handle, const tessik_adc_fullscale_calibration_t* value) {
    return command<tessik::kAdcInternalFullscaleCalibration>(handle, value);
}
TESSIK_API int tessik_synchronization(int handle, const tessik_synchronization_t* value) {
    return command<tessik::kSynchronization>(handle, value);
}
TESSIK_API int tessik_set_calibration_settings(int handle,
                                               const tessik_calibration_settings_t* settings) {
    return command<tessik::kSetCalibrationSettings>(handle, settings);
}
TESSIK_API int tessik_set_adc_gain(int handle, const tessik_adc_gain_t* gain) {
    return command<tessik::kSetAdcGain>(handle, gain);
}

}  // extern "C"
