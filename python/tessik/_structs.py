"""ctypes mirrors of the records in tessik.h, field for field (the header packs none)."""
from ctypes import Structure, c_char, c_uint8, c_uint16, c_uint32


class IdentityInformation(Structure):
    _fields_ = [
        ("Text1", c_char * 16),
        ("Text2", c_char * 16),
        ("Text3", c_char * 16),
        ("Major1", c_uint8),
        ("Minor1", c_uint8),
        ("Release1", c_uint16),
        ("Major2", c_uint8),
        ("Minor2", c_uint8),
        ("Release2", c_uint16),
        ("Major3", c_uint8),
        ("Minor3", c_uint8),
        ("Release3", c_uint16),
        ("IdentityNumber", c_uint32),
        ("Reserved", c_uint8 * 8),
    ]


class Resistances(Structure):
    _fields_ = [("ValuesA", c_uint32 * 2), ("ValuesB", c_uint32 * 4)]


class LastBuffer(Structure):
    _fields_ = [("ValuesA", c_uint32 * 4), ("ValuesB", c_uint32 * 2)]


class Status(Structure):
    _fields_ = [
        ("Status1", c_uint8),
        ("Status2", c_uint8),
        ("Status3", c_uint16),
        ("Status4", c_uint8),
    ]


class DebugData(Structure):
    _fields_ = [("Data", c_uint8 * 128), ("Reserved", c_uint8 * 8)]


class CalibrationSettings(Structure):
    _fields_ = [("Reserved", c_uint8 * 4)]


class AdcGain(Structure):
    _fields_ = [("GainValues", c_uint8 * 2)]


class ReferenceRes(Structure):
    _fields_ = [("Value1", c_uint8), ("Value2", c_uint8)]


class AdcSelector(Structure):
    _fields_ = [("Selector1", c_uint8), ("Selector2", c_uint8)]


class AdcValue(Structure):
    _fields_ = [("Value", c_uint32)]


class AdcZeroCalibration(Structure):
    _fields_ = [("Value", c_uint8)]


class AdcFullscaleCalibration(Structure):
    _fields_ = [("Value", c_uint8)]


class Synchronization(Structure):
    _fields_ = [("Value", c_uint8)]


# The header's type name of each mirror, for checking sizes and offsets against it.
C_NAMES = {
    IdentityInformation: "tessik_identity_information_t",
    Resistances: "tessik_resistances_t",
    LastBuffer: "tessik_last_buffer_t",
    Status: "tessik_status_t",
    DebugData: "tessik_debug_data_t",
    CalibrationSettings: "tessik_calibration_settings_t",
    AdcGain: "tessik_adc_gain_t",
    ReferenceRes: "tessik_reference_res_t",
    AdcSelector: "tessik_adc_selector_t",
    AdcValue: "tessik_adc_value_t",
    AdcZeroCalibration: "tessik_adc_zero_calibration_t",
    AdcFullscaleCalibration: "tessik_adc_fullscale_calibration_t",
    Synchronization: "tessik_synchronization_t",
}
