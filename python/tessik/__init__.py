"""Python access to the tessik device library (libtessik) through ctypes.

The library is found through the environment variable TESSIK_LIBRARY (a path) or else the
system loader, on first use. Its log lines go to the "tessik" logger."""
import ctypes

from . import _capi, korvex
from ._loader import LibraryError, LibraryNotFound
from .device import Device
from .errors import DeviceError, NoDevice, TessikError, Timeout, ValueRejected
from .records import (AdcGain, AdcValue, CalibrationSettings, DebugData,
                      IdentityInformation, LastBuffer, Resistances, Status)

__all__ = [
    "Device", "libversion", "korvex",
    "TessikError", "DeviceError", "ValueRejected", "NoDevice", "Timeout",
    "LibraryError", "LibraryNotFound",
    "AdcGain", "AdcValue", "CalibrationSettings", "DebugData", "IdentityInformation",
    "LastBuffer", "Resistances", "Status",
]


def libversion():
    """The library's version text, for example "0.2.0"."""
    version = ctypes.create_string_buffer(16)
    _capi.library().tessik_libversion(version)
    return version.value.decode("ascii")
