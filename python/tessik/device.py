"""One open instrument: a handle of libtessik with one method per device command."""
import collections.abc
import contextlib
import ctypes
import json
import threading

from . import _capi, _logbridge, _profile_check, records
from . import watch as _watch
from . import _structs as s
from ._arguments import block, byte
from .errors import DeviceError, ProfileError, error_for


class Device:
    """An instrument opened by URI ("udp://127.0.0.1:5000", "com:///dev/ttyUSB0", ...).

    Use it as a context manager, or call close(). Every command raises a TessikError
    subclass on failure. Methods may be called from several threads; close() waits for
    calls still running."""

    def __init__(self, uri):
        if not isinstance(uri, str):
            raise TypeError(f"a device URI is text, not {type(uri).__name__}")
        self.uri = uri
        encoded = uri.encode("utf-8")
        if b"\0" in encoded:
            raise ValueError("a device URI cannot contain NUL")
        library = _capi.library()
        with _logbridge.capture() as lines:
            handle = library.tessik_open_device(encoded)
        if handle < 0:
            raise error_for(handle, uri, "open_device", _logbridge.cause(lines))
        self._handle = handle
        self._closed = False
        self._calls = 0
        self._idle = threading.Condition()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __repr__(self):
        state = "closed" if self._closed else f"handle {self._handle}"
        return f"<tessik.Device {self.uri} {state}>"

    @property
    def closed(self):
        return self._closed

    def close(self):
        """Closes the device; again on a closed device does nothing."""
        with self._idle:
            if self._closed:
                return
            # A closed handle may be issued again to another device, so no call may still
            # hold it when it goes.
            self._closed = True
            self._idle.wait_for(lambda: self._calls == 0)
        handle = ctypes.c_int(self._handle)
        with _logbridge.capture() as lines:
            code = _capi.library().tessik_close_device(ctypes.byref(handle))
        if code != 0:
            raise error_for(code, self.uri, "close_device", _logbridge.cause(lines))

    @contextlib.contextmanager
    def _open_handle(self, command):
        with self._idle:
            if self._closed:
                raise DeviceError(-1, self.uri, command, detail="the device is closed")
            self._calls += 1
        try:
            yield self._handle
        finally:
            with self._idle:
                self._calls -= 1
                self._idle.notify_all()

    def _call(self, command, *args):
        function = getattr(_capi.library(), "tessik_" + command)
        with self._open_handle(command) as handle:
            with _logbridge.capture() as lines:
                code = function(handle, *args)
        if code != 0:
            raise error_for(code, self.uri, command, _logbridge.cause(lines))

    def _command(self, command, request=None):
        response_type = _capi.COMMANDS[command][1]
        args = [ctypes.byref(request)] if request is not None else []
        response = response_type() if response_type else None
        if response is not None:
            args.append(ctypes.byref(response))
        self._call(command, *args)
        return records.from_struct(response) if response is not None else None

    # ---- device commands, in the header's order ----------------------------------------

    def save_settings(self):
        """"save": the device stores its settings."""
        self._command("save_settings")

    def read_settings(self):
        """"read": the device reloads its stored settings."""
        self._command("read_settings")

    def get_identity_information(self):
        """"ginf": identity texts, versions and identity number (IdentityInformation)."""
        return self._command("get_identity_information")

    def get_resistances(self):
        """"gres": Resistances(ValuesA, ValuesB)."""
        return self._command("get_resistances")

    def reboot_to_bootloader(self):
        """"rbld": the device restarts into its bootloader."""
        self._command("reboot_to_bootloader")

    def debug_read(self):
        """"dbgr": the 136-byte debug block, DebugData(Data, Reserved)."""
        return self._command("debug_read")

    def debug_write(self, data, reserved=b""):
        """"dbgw": writes the debug block: data (at most 128 bytes) and reserved (at most
        8), each padded with zeros; all 136 bytes are sent."""
        request = s.DebugData()
        request.Data[:] = block("debug_write", "data", data, len(request.Data))
        request.Reserved[:] = block("debug_write", "reserved", reserved,
                                    len(request.Reserved))
        self._command("debug_write", request)

    def reset(self):
        """"rest": the device resets."""
        self._command("reset")

    def update_firmware(self):
        """"updf": the device starts a firmware update."""
        self._command("update_firmware")

    def set_reference_res(self, value1, value2):
        """"sref": sets the reference res values."""
        command = "set_reference_res"
        self._command(command, s.ReferenceRes(byte(command, "value1", value1),
                                              byte(command, "value2", value2)))

    def adc_internal_zero_calibration(self, value):
        """"aizc": internal zero calibration of the ADC."""
        command = "adc_internal_zero_calibration"
        self._command(command, s.AdcZeroCalibration(byte(command, "value", value)))

    def adc_internal_fullscale_calibration(self, value):
        """"aifc": internal full-scale calibration of the ADC."""
        command = "adc_internal_fullscale_calibration"
        self._command(command, s.AdcFullscaleCalibration(byte(command, "value", value)))

    def _selected(self, command, selector1, selector2):
        return self._command(command, s.AdcSelector(byte(command, "selector1", selector1),
                                                    byte(command, "selector2", selector2)))

    def get_adc_offset(self, selector1, selector2):
        """"gaof": the ADC offset chosen by the selectors, AdcValue(Value)."""
        return self._selected("get_adc_offset", selector1, selector2)

    def get_adc_fullscale(self, selector1, selector2):
        """"gafs": the ADC full scale chosen by the selectors, AdcValue(Value)."""
        return self._selected("get_adc_fullscale", selector1, selector2)

    def get_last_buffer(self):
        """"glbf": LastBuffer(ValuesA, ValuesB)."""
        return self._command("get_last_buffer")

    def get_status(self):
        """"gsts": Status(Status1, Status2, Status3, Status4)."""
        return self._command("get_status")

    def reset_errors(self):
        """"rerr": the device clears its errors."""
        self._command("reset_errors")

    def synchronization(self, value):
        """"sync": synchronization."""
        command = "synchronization"
        self._command(command, s.Synchronization(byte(command, "value", value)))

    def get_calibration_settings(self):
        """"gcal": CalibrationSettings(Reserved)."""
        return self._command("get_calibration_settings")

    def set_calibration_settings(self, r0, r1, r2, r3):
        """"scal": writes the four calibration bytes."""
        command = "set_calibration_settings"
        values = (r0, r1, r2, r3)
        self._command(command, s.CalibrationSettings(
            tuple(byte(command, f"r{i}", value) for i, value in enumerate(values))))

    def get_adc_gain(self):
        """"gagn": AdcGain(GainValues)."""
        return self._command("get_adc_gain")

    def set_adc_gain(self, g0, g1):
        """"sagn": writes the two gains."""
        command = "set_adc_gain"
        self._command(command, s.AdcGain((byte(command, "g0", g0), byte(command, "g1", g1))))

    # ---- watching -------------------------------------------------------------------

    def watch(self, readings, interval, count=None, duration=None):
        """Reads readings every interval seconds (fractions too) and yields a
        tessik.Sample(time, elapsed, values, errors) each time: count samples, those due
        within duration seconds, or until the loop stops. readings: a read command's name
        ("get_status"), a tuple with its selectors (("get_adc_offset", 1, 3)), or a list
        of these; values and errors are keyed by name, or "get_adc_offset(1, 3)". A failed
        read goes into errors and watching goes on; a lost device (error.lost) or a closed
        one ends it with that exception."""
        return _watch.watch(self, readings, interval, count, duration)

    # ---- profiles -------------------------------------------------------------------

    def get_profile(self):
        """The device's profile as a dict:
        {"adc_gain": {"GainValues": [g0, g1]}, "calibration_settings": {"Reserved": [...]}}"""
        text = ctypes.c_void_p()
        try:
            self._call("get_profile", ctypes.byref(text), _capi.MALLOC)
            if not text.value:
                raise DeviceError(-1, self.uri, "get_profile", detail="no profile text came")
            return json.loads(ctypes.string_at(text.value).decode("utf-8"))
        finally:
            # The text comes even when a read failed; it is ours to free either way.
            if text.value:
                _capi.free(text)

    def set_profile(self, profile):
        """Applies a profile, given as a dict or as JSON text (str or bytes). A profile
        that is not one as get_profile gives it (either section may be left out) raises
        ProfileError, naming the field, before anything is sent."""
        if isinstance(profile, collections.abc.Mapping):
            document, problem = profile, None
        elif isinstance(profile, (str, bytes)):
            if ("\0" if isinstance(profile, str) else b"\0") in profile:
                raise ValueError("set_profile: the profile text contains NUL")
            document, problem = _profile_check.parse(profile)
        else:
            raise TypeError("set_profile: the profile must be a dict or JSON text, "
                            f"not {type(profile).__name__}")
        field, problem = (None, problem) if problem else (
            _profile_check.profile_problem(document) or (None, None))
        if problem:
            raise ProfileError(-1, self.uri, "set_profile", problem, field=field)
        self._call("set_profile", json.dumps(document).encode("utf-8"))
