"""Python access to the tessik device library (libtessik) through ctypes.

The library is found through the environment variable TESSIK_LIBRARY (a path), the
package's own installation prefix or else the system loader, on first use. Its log lines
go to the "tessik" logger, the bridge library's to "tessik.korvex"."""
import ctypes

from . import _capi, korvex
from ._loader import LibraryError, LibraryNotFound
from .device import Device
from .errors import (DeviceError, KorvexError, NoDevice, ProfileError, TessikError, Timeout,
                     ValueRejected)
from .records import (AdcGain, AdcValue, CalibrationSettings, DebugData,
                      IdentityInformation, LastBuffer, Resistances, Status)
from .resources import list_resources
from .watch import Sample

__all__ = [
    "Device", "libversion", "list_resources", "korvex", "Sample",
    "TessikError", "DeviceError", "ProfileError", "ValueRejected", "NoDevice", "Timeout",
    "KorvexError", "LibraryError", "LibraryNotFound",
    "AdcGain", "AdcValue", "CalibrationSettings", "DebugData", "IdentityInformation",
    "LastBuffer", "Resistances", "Status",
]

__version__ = "0.2.0"


def libversion():
    """The library's version text, for example "0.2.0"."""
    version = ctypes.create_string_buffer(16)
    _capi.library().tessik_libversion(version)
    return version.value.decode("ascii")
