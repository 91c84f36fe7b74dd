"""Device enumeration through the bridge library (libkorvex).

The library is found through the environment variable KORVEX_LIBRARY (a path), the
package's own prefix or else the system loader, on first use. Its warning and error lines
go to the "tessik.korvex" logger."""
import ctypes
import threading

from . import _kitoutput, _loader, _logbridge
from .errors import KorvexError

ENV_VAR = "KORVEX_LIBRARY"

_PROTOTYPES = {
    "korvex_enumerate_adapter_devices": (
        ctypes.c_uint32, [ctypes.c_char_p, ctypes.c_char_p,
                          ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_uint)]),
    "korvex_free_enumerate_devices": (None, [ctypes.c_void_p]),
    "korvex_get_err_expl": (ctypes.c_char_p, [ctypes.c_uint]),
}

_lock = threading.Lock()
_library = None


def library():
    """libkorvex, loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            loaded = _loader.load_library("korvex", ENV_VAR, list(_PROTOTYPES),
                                          soname_version="1")
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(loaded, name)
                function.restype = restype
                function.argtypes = argtypes
            _kitoutput.take(loaded)
            _library = loaded
        return _library


def explain(code):
    """The library's sentence for a bridge error code."""
    text = library().korvex_get_err_expl(code)
    return text.decode("utf-8", "replace") if text else f"unknown bridge error {code}"


def parse_uri_list(address, count):
    """The URIs of an enumeration list: NUL-terminated texts ending in one more NUL.

    At most count are read, and an empty text ends the list early, so a count that
    overstates the list never reads past its end."""
    uris = []
    while address and len(uris) < count:
        uri = ctypes.string_at(address)
        if not uri:
            break
        uris.append(uri.decode("utf-8", "replace"))
        address += len(uri) + 1
    return uris


def _text(name, value):
    if not isinstance(value, str):
        raise TypeError(f"enumerate: {name} must be a str, not {type(value).__name__}")
    encoded = value.encode("utf-8")
    if b"\0" in encoded:
        raise ValueError(f"enumerate: {name} cannot contain NUL")
    return encoded


def enumerate(host, adapter=None):  # pylint: disable=redefined-builtin
    """The URIs ("ovra://HOST/<24 hex digits>") of the devices the server at host offers;
    an empty host finds a server by broadcast. Raises KorvexError on failure (a
    TessikError: code, name, the library's sentence as text, its log messages as cause)."""
    function = library().korvex_enumerate_adapter_devices
    address = _text("host", host)
    adapter = _text("adapter", adapter) if adapter is not None else None
    result = ctypes.c_void_p()
    count = ctypes.c_uint()
    with _logbridge.capture() as lines:
        code = function(address, adapter, ctypes.byref(result), ctypes.byref(count))
    try:
        if code != 0:
            raise KorvexError(code, explain(code), host, _logbridge.cause(lines))
        return parse_uri_list(result.value, count.value)
    finally:
        library().korvex_free_enumerate_devices(result)
