"""The records that commands return: named tuples with the header's field names.

Identity texts are bytes cut at the first NUL (a text that fills its 16 bytes has none);
arrays are tuples of ints."""
import collections
import ctypes

from . import _structs


def _record_type(struct_type):
    fields = [name for name, _ in struct_type._fields_]
    record = collections.namedtuple(struct_type.__name__, fields)
    record.__module__ = __name__
    return record


IdentityInformation = _record_type(_structs.IdentityInformation)
Resistances = _record_type(_structs.Resistances)
LastBuffer = _record_type(_structs.LastBuffer)
Status = _record_type(_structs.Status)
DebugData = _record_type(_structs.DebugData)
CalibrationSettings = _record_type(_structs.CalibrationSettings)
AdcGain = _record_type(_structs.AdcGain)
AdcValue = _record_type(_structs.AdcValue)

_BY_STRUCT = {
    _structs.IdentityInformation: IdentityInformation,
    _structs.Resistances: Resistances,
    _structs.LastBuffer: LastBuffer,
    _structs.Status: Status,
    _structs.DebugData: DebugData,
    _structs.CalibrationSettings: CalibrationSettings,
    _structs.AdcGain: AdcGain,
    _structs.AdcValue: AdcValue,
}


def _plain(value):
    # ctypes already cuts char arrays at the first NUL and hands them over as bytes.
    if isinstance(value, ctypes.Array):
        return tuple(value)
    return value


def from_struct(struct):
    """The named record of a filled response structure."""
    record = _BY_STRUCT[type(struct)]
    return record(*(_plain(getattr(struct, name)) for name in record._fields))
