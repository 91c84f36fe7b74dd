"""The library's log lines reach Python logging under "tessik" with matching levels, as
messages with the library's source location in the record; failures carry the messages
as their cause."""
import logging
import os
import re
import subprocess
import sys
import threading

import pytest

import tessik
from tessik import _logbridge

# The time, process and thread ids and level letter of a kit line.
CONTEXT = re.compile(r"\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ ([VDIWEF]) ")


def tessik_records(caplog):
    return [(record.levelno, record.getMessage()) for record in caplog.records
            if record.name == "tessik"]


LETTERS = {logging.ERROR: "E", logging.WARNING: "W", logging.INFO: "I", logging.DEBUG: "D"}


def test_lines_of_each_level_reach_python_logging(start_sim, caplog):
    caplog.set_level(logging.DEBUG, logger="tessik")
    with pytest.raises(tessik.DeviceError):
        tessik.Device("udp://999.1.2.3:5000")
    with tessik.Device(start_sim("--fault", "gafs=errv", "--fault", "gsts=errd")) as device:
        device.get_adc_gain()
        with pytest.raises(tessik.ValueRejected):
            device.get_adc_fullscale(0, 0)
        with pytest.raises(tessik.DeviceError):
            device.get_status()  # "errd" makes the library resynchronise: info lines
    records = [record for record in caplog.records if record.name == "tessik"]
    lines = tessik_records(caplog)
    # Each line carries the library's level letter after the process and thread ids; the
    # record's message is the line after its source location, which the record holds.
    letters = {(record.levelno, CONTEXT.match(record.library_line).group(1))
               for record in records}
    assert letters == {(level, letter) for level, letter in LETTERS.items()}
    for record in records:
        location = f"{record.funcName}@{record.filename}:{record.lineno} "
        assert record.library_line.endswith(location + record.getMessage())
        assert record.filename.endswith(".cpp") and record.lineno > 0
    for level, words in [(logging.ERROR, "not a dotted IPv4 address: '999.1.2.3'"),
                         (logging.WARNING, "Response 'errv' received"),
                         (logging.INFO, "zerosync"),
                         (logging.DEBUG, "response ")]:
        assert any(found == level and words in text for found, text in lines), (level, words)


def test_nothing_reaches_standard_error_unless_logging_is_set_up(start_sim):
    # A fresh process, where no test harness has set up logging.
    script = """
import logging, sys, tessik
failures = []
for uri, call in [("udp://999.1.2.3:5000", None), (sys.argv[1], "get_adc_offset")]:
    try:
        with tessik.Device(uri) as device:
            getattr(device, call)(0, 0)
    except tessik.TessikError as error:
        failures.append(error.cause)
logging.basicConfig(format="shown: %(message)s")
try:
    tessik.Device("nonsense")
except tessik.DeviceError:
    pass
print(failures)
"""
    environ = dict(os.environ, PYTHONPATH=os.path.join(os.path.dirname(__file__), ".."))
    done = subprocess.run([sys.executable, "-c", script, start_sim("--fault", "gaof=errv")],
                          env=environ, capture_output=True, text=True, timeout=60, check=True)
    assert done.stdout == ("[\"not a dotted IPv4 address: '999.1.2.3'; failed to create udp "
                           "device\", \"Response 'errv' received\"]\n")
    assert done.stderr == "shown: unknown device URI nonsense\n"


def test_python_logging_level_filters_library_lines(start_sim, caplog):
    caplog.set_level(logging.WARNING, logger="tessik")
    with tessik.Device(start_sim()) as device:
        device.get_status()
    assert tessik_records(caplog) == []


def test_causes_are_kept_per_thread(start_sim):
    # Two threads fail at once in different ways; each error names its own cause.
    rejecting = start_sim("--fault", "gaof=errv")
    causes = {"open": set(), "rejected": set()}

    def open_bad():
        for _ in range(50):
            with pytest.raises(tessik.DeviceError) as raised:
                tessik.Device("nonsense")
            causes["open"].add(raised.value.cause)

    def rejected():
        with tessik.Device(rejecting) as device:
            for _ in range(50):
                with pytest.raises(tessik.ValueRejected) as raised:
                    device.get_adc_offset(0, 0)
                causes["rejected"].add(raised.value.cause)

    threads = [threading.Thread(target=open_bad), threading.Thread(target=rejected)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert causes == {"open": {"unknown device URI nonsense"},
                      "rejected": {"Response 'errv' received"}}


# (line, message, function, file, line number)
LINES = [
    ("01-02 21:40:07.123 16403   812 E open_device@uri.cpp:42 unknown device URI x",
     "unknown device URI x", "open_device", "uri.cpp", 42),
    # Lines of the Windows build have no source location.
    ("12-31 23:59:59.999     1     1 W Response 'errv' received",
     "Response 'errv' received", None, None, 0),
    # A message may hold what looks like a location, and spans lines in a dump.
    ("01-02 21:40:07.123 16403 16403 D f@a.cpp:1 at@b.cpp:2 x\n  00 01",
     "at@b.cpp:2 x\n  00 01", "f", "a.cpp", 1),
    # A line of another shape is its own message.
    ("(unconvertible log line)", "(unconvertible log line)", None, None, 0),
    ("01-02 21:40:07 1 1 E f@a.cpp:1 no milliseconds", "01-02 21:40:07 1 1 E f@a.cpp:1 no "
     "milliseconds", None, None, 0),
]


@pytest.mark.parametrize("line, message, function, file, number", LINES)
def test_lines_are_read_into_message_and_location(line, message, function, file, number):
    assert _logbridge.parse_line(line) == (message, function, file, number)


# (lines of a call, its cause): warnings and errors, each once, trailing colons cut.
CAUSES = [
    ([(1, "not a dotted IPv4 address: '999.1.2.3'"), (1, "failed to create udp device")],
     "not a dotted IPv4 address: '999.1.2.3'; failed to create udp device"),
    ([(3, "zerosync"), (2, "Response 'errv' received"), (4, "response ")],
     "Response 'errv' received"),
    ([(1, "receive: "), (1, "receive"), (2, "timed out")], "receive; timed out"),
    ([(3, "zerosync"), (4, "response ")], None),
    ([], None),
]


@pytest.mark.parametrize("lines, cause", CAUSES)
def test_cause_joins_the_warnings_and_errors_of_a_call(lines, cause):
    assert _logbridge.cause(lines) == cause


@pytest.mark.parametrize("uri, shown", [
    ("x" * 1_000_000, "unknown device URI " + "x" * 200 + "..."),
    ("no\x1b[2Jcolon", "unknown device URI no\\x1B[2Jcolon"),
])
def test_uris_reach_log_lines_cut_and_escaped(caplog, uri, shown):
    caplog.set_level(logging.ERROR, logger="tessik")
    with pytest.raises(tessik.DeviceError) as raised:
        tessik.Device(uri)
    assert raised.value.cause == shown
    assert all(len(text) < 1000 for _, text in tessik_records(caplog))
