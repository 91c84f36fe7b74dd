"""The bridge library's log lines, through the logging kit's output that it exports: its
warnings and errors reach Python logging and the failure causes instead of standard
error. Each record's level and message are read from its fields."""
import atexit
import ctypes
import os
import threading

from . import _logbridge

_PUT_MSG = 0x08
_PUT_STD = 0xFFFF
# The kit's levels: 2 debug, 3 info, 4 warning, 5 and 6 error.
_LEVELS = {1: _logbridge.DEBUG, 2: _logbridge.DEBUG, 3: _logbridge.INFO, 4: _logbridge.WARNING,
           5: _logbridge.ERROR, 6: _logbridge.ERROR}


class _Message(ctypes.Structure):
    _fields_ = [("lvl", ctypes.c_int), ("tag", ctypes.c_char_p), ("buf", ctypes.c_void_p),
                ("p", ctypes.c_void_p), ("msg_b", ctypes.c_void_p)]


_OUTPUT_TYPE = ctypes.CFUNCTYPE(None, ctypes.POINTER(_Message), ctypes.c_void_p)


def _on_message(message, _arg):
    # An exception cannot travel back through C; the line is dropped instead.
    try:
        record = message.contents
        size = (record.p or 0) - (record.msg_b or 0)
        text = ctypes.string_at(record.msg_b, size) if record.msg_b and size > 0 else b""
        _logbridge.deliver(_logbridge.korvex_logger, _LEVELS.get(record.lvl, _logbridge.DEBUG),
                           text.decode("utf-8", "replace"))
    except Exception:  # pylint: disable=broad-except
        pass


_OUTPUT = _OUTPUT_TYPE(_on_message)
_lock = threading.Lock()
_taken = {}  # address of a library's zf_log_set_output_v: the library


def _give_back():
    # Threads of the library may still log while the interpreter goes; from now on they
    # write to standard error as the library does by itself.
    with _lock:
        for library in _taken.values():
            stderr_output = ctypes.cast(library.zf_log_out_stderr_callback, ctypes.c_void_p)
            library.zf_log_set_output_v(_PUT_STD, None, stderr_output)
        _taken.clear()


def take(library):
    """Sends the kit output of library (a loaded libkorvex) to Python; a library without
    the exported kit (a Windows build) keeps its own output."""
    if not all(hasattr(library, name)
               for name in ("zf_log_set_output_v", "zf_log_out_stderr_callback")):
        return
    setter = library.zf_log_set_output_v
    setter.restype = None
    setter.argtypes = [ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p]
    address = ctypes.cast(setter, ctypes.c_void_p).value
    with _lock:
        if address in _taken:
            return
        if not _taken:
            atexit.register(_give_back)
        setter(_PUT_MSG, None, ctypes.cast(_OUTPUT, ctypes.c_void_p))
        _taken[address] = library


def take_loaded(soname="libkorvex.so.1"):
    """take() for the copy of the bridge library that the process has already loaded (the
    device library's own dependency), if there is one."""
    try:
        library = ctypes.CDLL(soname, mode=os.RTLD_NOLOAD)
    except OSError:
        return
    take(library)
