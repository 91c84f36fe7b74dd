"""The package's exceptions: one hierarchy under TessikError, named after the libraries'
result codes."""
import re

# The device library's result codes (tessik.h) and the bridge library's (korvex.h).
TESSIK_CODES = {0: "TESSIK_OK", -1: "TESSIK_ERROR", -3: "TESSIK_VALUE_ERROR",
                -4: "TESSIK_NO_DEVICE", -5: "TESSIK_TIMEOUT"}
KORVEX_CODES = {0: "KORVEX_OK", 1: "KORVEX_ERR_PROTOCOL", 2: "KORVEX_ERR_CONNECTION",
                3: "KORVEX_ERR_SEND_TIMEOUT", 4: "KORVEX_ERR_NETWORK_INIT",
                5: "KORVEX_ERR_SEND", 7: "KORVEX_ERR_RECEIVE_TIMEOUT",
                8: "KORVEX_ERR_OTHER_PROTOCOL", 9: "KORVEX_ERR_NULL_POINTER",
                10: "KORVEX_ERR_CONNECTION_SETTING", 12: "KORVEX_ERR_INVALID_FORMAT",
                13: "KORVEX_ERR_INVALID_PACKET", 0xFFFB: "KORVEX_ERR_DEVICE_LOST",
                0xFFBC: "KORVEX_ERR_DEVICE_NOT_OPENED", 0xFFFA: "KORVEX_ERR_UNKNOWN_COMMAND",
                0xFFF9: "KORVEX_ERR_BAD_PARAMETERS"}

# Bridge codes after which the link to the server is gone (KORVEX_ERR_CONNECTION, _SEND,
# _CONNECTION_SETTING) or the server reports its device gone (_DEVICE_LOST).
LOST_BRIDGE_CODES = frozenset({2, 5, 10, 0xFFFB})
# How the device library names the bridge code of a failed exchange in its log.
_BRIDGE_CODE = re.compile(r"\bbridge code (\d+):")


class TessikError(Exception):
    """A failed call of either library.

    code is the library's result code and name its name in the C header ("TESSIK_TIMEOUT",
    "KORVEX_ERR_CONNECTION"; None for a code the header does not name); command is the
    call (the method name), uri the device or server it was about; cause is what the
    library logged about it, its messages without time, process, thread or source
    location, or None when it logged nothing."""

    sentence = "the call failed"
    codes = TESSIK_CODES
    cause_label = "library"

    def __init__(self, code, uri, command, cause=None, detail=None):
        self.code = code
        self.uri = uri
        self.command = command
        self.cause = cause
        self._detail = detail
        named = f"{self.name} ({code})" if self.name else f"code {code}"
        text = f"{named}: {command} on {self._target()}: {detail or self.sentence}"
        if cause:
            text += f"; {self.cause_label}: {cause}"
        super().__init__(text)

    @property
    def name(self):
        return self.codes.get(self.code)

    @property
    def lost(self):
        """Whether the device is gone: NoDevice, or an ovra: device whose exchange failed
        with a bridge code of a broken link or a device the server lost."""
        return self.code == -4 or any(int(code) in LOST_BRIDGE_CODES
                                      for code in _BRIDGE_CODE.findall(self.cause or ""))

    def _target(self):
        return self.uri

    def __reduce__(self):
        return type(self), (self.code, self.uri, self.command, self.cause, self._detail)


class DeviceError(TessikError):
    """-1: bad or closed handle, the device could not be opened, or a device error."""

    sentence = "device or transport error"


class ProfileError(DeviceError, ValueError):
    """A profile refused before anything was sent; field names the section, field or
    element at fault ("adc_gain.GainValues[1]"), or None when the text is no JSON object."""

    sentence = "the profile was refused before anything was sent"
    cause_label = "profile"

    def __init__(self, code, uri, command, cause=None, detail=None, field=None):
        super().__init__(code, uri, command, cause, detail)
        self.field = field

    def __reduce__(self):
        return type(self), (self.code, self.uri, self.command, self.cause, self._detail,
                            self.field)


class ValueRejected(TessikError):
    """-3: the device rejected the values of the request."""

    sentence = "the device rejected the values"


class NoDevice(TessikError):
    """-4: the device cannot be reached, is locked, or has gone."""

    sentence = "no device"


class Timeout(TessikError):
    """-5: the device did not answer in time."""

    sentence = "the device did not answer in time"


class KorvexError(TessikError):
    """A failed call of the bridge library (enumeration): code is the bridge code, text
    the library's sentence for it, host the server asked ("" for broadcast); uri is
    None."""

    codes = KORVEX_CODES

    def __init__(self, code, text, host, cause=None, command="enumerate"):
        self.text = text
        self.host = host
        super().__init__(code, None, command, cause, detail=text)

    @property
    def lost(self):
        return self.code in LOST_BRIDGE_CODES

    def _target(self):
        return f"server {self.host!r}" if self.host else "the server found by broadcast"

    def __reduce__(self):
        return type(self), (self.code, self.text, self.host, self.cause, self.command)


_BY_CODE = {-1: DeviceError, -3: ValueRejected, -4: NoDevice, -5: Timeout}


def error_for(code, uri, command, cause=None):
    """The exception for a negative result code; codes without a name give TessikError."""
    return _BY_CODE.get(code, TessikError)(code, uri, command, cause)
