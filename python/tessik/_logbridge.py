"""Receives the libraries' log lines: forwards each to Python logging ("tessik" for the
device library, "tessik.korvex" for the bridge library) and keeps, per thread, the
messages of the call in progress so that its failure can name its cause."""
import contextlib
import ctypes
import logging
import re
import threading

ERROR, WARNING, INFO, DEBUG = 1, 2, 3, 4  # TESSIK_LOGLEVEL_*

_LEVELS = {ERROR: logging.ERROR, WARNING: logging.WARNING, INFO: logging.INFO,
           DEBUG: logging.DEBUG}
_UNCONVERTIBLE = "(unconvertible log line)"

# The kit's line: "12-21 03:10:48.123 16403 16403 E function@file.cpp:42 message". The
# device library's callback hands over only the formatted line, so its parts are read
# back from this fixed layout; the Windows build writes no source location.
_LINE = re.compile(r"\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ [VDIWEF] "
                   r"(?:(?P<function>[^\s@]+)@(?P<file>[^\s:]+):(?P<line>\d+) )?"
                   r"(?P<message>.*)", re.DOTALL)

CALLBACK_TYPE = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_wchar_p, ctypes.c_void_p)

logger = logging.getLogger("tessik")
korvex_logger = logging.getLogger("tessik.korvex")
# A library's lines are the application's to show: without a handler of its own, Python
# would print warnings and errors to standard error, which the exceptions already carry.
logger.addHandler(logging.NullHandler())
_local = threading.local()


def parse_line(line):
    """(message, function, file, line number) of a kit line; a line of another shape is
    its own message, without location."""
    match = _LINE.fullmatch(line)
    if not match:
        return line, None, None, 0
    number = int(match["line"]) if match["line"] else 0
    return match["message"], match["function"], match["file"], number


def deliver(to_logger, level, message, function=None, file=None, number=0, line=None):
    """Keeps a message for the calls in progress on this thread and logs it, with the
    library's source location as the record's own."""
    lines = getattr(_local, "lines", None)
    if lines is not None:
        lines.append((level, message))
    python_level = _LEVELS.get(level, logging.DEBUG)
    if not to_logger.isEnabledFor(python_level):
        return
    record = to_logger.makeRecord(to_logger.name, python_level, file or "(library)", number,
                                  "%s", (message,), None, func=function,
                                  extra={"library_line": line if line is not None else message})
    to_logger.handle(record)


def _on_line(level, text, _user_data):
    # An exception cannot travel back through C; the line is dropped instead.
    try:
        text = text if text is not None else _UNCONVERTIBLE
        message, function, file, number = parse_line(text)
        deliver(logger, level, message, function, file, number, text)
    except Exception:  # pylint: disable=broad-except
        pass


# The library keeps only the function pointer, so the object must live as long as the
# process may log.
CALLBACK = CALLBACK_TYPE(_on_line)


@contextlib.contextmanager
def capture():
    """Collects the (level, message) pairs that this thread's library calls log meanwhile."""
    outer = getattr(_local, "lines", None)
    lines = []
    _local.lines = lines
    try:
        yield lines
    finally:
        _local.lines = outer


def cause(lines):
    """What explains a failure: its warning and error messages, each once, in the order
    logged, joined by "; " (a detailed reason comes before the summary that follows it);
    None when there were none."""
    seen = []
    for level, text in lines:
        # Some messages end in a colon that nothing follows.
        text = text.rstrip(": \t")
        if level in (ERROR, WARNING) and text and text not in seen:
            seen.append(text)
    return "; ".join(seen) or None
