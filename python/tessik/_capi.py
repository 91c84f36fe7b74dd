"""The C API of libtessik: prototypes, and loading it once per process."""
import ctypes
import threading

from . import _kitoutput, _logbridge, _loader
from . import _structs as s

ENV_VAR = "TESSIK_LIBRARY"

# Each command: (name without the tessik_ prefix, input record, output record).
COMMANDS = {
    "save_settings": (None, None),
    "read_settings": (None, None),
    "get_identity_information": (None, s.IdentityInformation),
    "get_resistances": (None, s.Resistances),
    "reboot_to_bootloader": (None, None),
    "debug_read": (None, s.DebugData),
    "debug_write": (s.DebugData, None),
    "reset": (None, None),
    "update_firmware": (None, None),
    "set_reference_res": (s.ReferenceRes, None),
    "adc_internal_zero_calibration": (s.AdcZeroCalibration, None),
    "adc_internal_fullscale_calibration": (s.AdcFullscaleCalibration, None),
    "get_adc_offset": (s.AdcSelector, s.AdcValue),
    "get_adc_fullscale": (s.AdcSelector, s.AdcValue),
    "get_last_buffer": (None, s.LastBuffer),
    "get_status": (None, s.Status),
    "reset_errors": (None, None),
    "synchronization": (s.Synchronization, None),
    "get_calibration_settings": (None, s.CalibrationSettings),
    "set_calibration_settings": (s.CalibrationSettings, None),
    "get_adc_gain": (None, s.AdcGain),
    "set_adc_gain": (s.AdcGain, None),
}

_OTHERS = {
    "open_device": (ctypes.c_int, [ctypes.c_char_p]),
    "close_device": (ctypes.c_int, [ctypes.POINTER(ctypes.c_int)]),
    "libversion": (ctypes.c_int, [ctypes.c_char_p]),
    # The allocator is passed as a plain function address (the C library's malloc).
    "get_profile": (ctypes.c_int,
                    [ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]),
    "set_profile": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p]),
    "set_logging_callback": (None, [_logbridge.CALLBACK_TYPE, ctypes.c_void_p]),
}

_lock = threading.Lock()
_library = None


def _bind(library):
    for name, (request, response) in COMMANDS.items():
        function = getattr(library, "tessik_" + name)
        function.restype = ctypes.c_int
        function.argtypes = [ctypes.c_int] + [ctypes.POINTER(record)
                                              for record in (request, response) if record]
    for name, (restype, argtypes) in _OTHERS.items():
        function = getattr(library, "tessik_" + name)
        function.restype = restype
        function.argtypes = argtypes


def library():
    """libtessik, loaded on first use with the log bridge installed."""
    global _library
    with _lock:
        if _library is None:
            names = ["tessik_" + name for name in (*COMMANDS, *_OTHERS)]
            loaded = _loader.load_library("tessik", ENV_VAR, names, soname_version="0")
            _bind(loaded)
            loaded.tessik_set_logging_callback(_logbridge.CALLBACK, None)
            # ovra: devices log through the bridge library, which came along as a dependency.
            _kitoutput.take_loaded()
            _library = loaded
        return _library


_libc = ctypes.CDLL(None)
_libc.malloc.restype = ctypes.c_void_p
_libc.malloc.argtypes = [ctypes.c_size_t]
_libc.free.restype = None
_libc.free.argtypes = [ctypes.c_void_p]
MALLOC = ctypes.cast(_libc.malloc, ctypes.c_void_p)
free = _libc.free
