"""Receives the library's log lines: forwards each to the "tessik" logger and keeps, per
thread, the lines of the call in progress so that its failure can name its cause."""
import contextlib
import ctypes
import logging
import threading

ERROR, WARNING, INFO, DEBUG = 1, 2, 3, 4  # TESSIK_LOGLEVEL_*

_LEVELS = {ERROR: logging.ERROR, WARNING: logging.WARNING, INFO: logging.INFO,
           DEBUG: logging.DEBUG}
_UNCONVERTIBLE = "(unconvertible log line)"

CALLBACK_TYPE = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_wchar_p, ctypes.c_void_p)

logger = logging.getLogger("tessik")
_local = threading.local()


def _on_line(level, message, _user_data):
    # An exception cannot travel back through C; the line is dropped instead.
    try:
        text = message if message is not None else _UNCONVERTIBLE
        lines = getattr(_local, "lines", None)
        if lines is not None:
            lines.append((level, text))
        logger.log(_LEVELS.get(level, logging.DEBUG), "%s", text)
    except Exception:  # pylint: disable=broad-except
        pass


# The library keeps only the function pointer, so the object must live as long as the
# process may log.
CALLBACK = CALLBACK_TYPE(_on_line)


@contextlib.contextmanager
def capture():
    """Collects the (level, line) pairs that this thread's library calls log meanwhile."""
    outer = getattr(_local, "lines", None)
    lines = []
    _local.lines = lines
    try:
        yield lines
    finally:
        _local.lines = outer


def cause(lines):
    """The line that explains a failure: the last error, or else the last warning."""
    for wanted in (ERROR, WARNING):
        for level, text in reversed(lines):
            if level == wanted:
                return text
    return None
