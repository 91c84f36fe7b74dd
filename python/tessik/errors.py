"""Exceptions named after the library's result codes."""


class TessikError(Exception):
    """A failed call: code is the library's result, command the call (method name without
    the tessik_ prefix), uri the device's URI, cause the library's log line that explains
    it (the last error line written during the call, or else the last warning) or None."""

    sentence = "the call failed"

    def __init__(self, code, uri, command, cause=None, detail=None):
        self.code = code
        self.uri = uri
        self.command = command
        self.cause = cause
        self._detail = detail
        text = f"{type(self).__name__} ({code}): {detail or self.sentence}: {command} on {uri}"
        if cause:
            text += f"; library: {cause}"
        super().__init__(text)

    def __reduce__(self):
        return type(self), (self.code, self.uri, self.command, self.cause, self._detail)


class DeviceError(TessikError):
    """-1: bad or closed handle, the device could not be opened, or a device error."""

    sentence = "device or transport error"


class ValueRejected(TessikError):
    """-3: the device rejected the values of the request."""

    sentence = "the device rejected the values"


class NoDevice(TessikError):
    """-4: the device cannot be reached, is locked, or has gone."""

    sentence = "no device"


class Timeout(TessikError):
    """-5: the device did not answer in time."""

    sentence = "the device did not answer in time"


_BY_CODE = {-1: DeviceError, -3: ValueRejected, -4: NoDevice, -5: Timeout}


def error_for(code, uri, command, cause=None):
    """The exception for a negative result code; codes without a name give TessikError."""
    return _BY_CODE.get(code, TessikError)(code, uri, command, cause)
