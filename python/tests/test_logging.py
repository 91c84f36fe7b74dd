"""The library's log lines reach Python logging under "tessik" with matching levels."""
import logging
import re
import threading

import pytest

import tessik


def body(line):
    """A line without its time, process and thread ids and level letter."""
    return re.fullmatch(r"\S+ \S+ +\d+ +\d+ [EWID] (.*)", line).group(1)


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
    lines = tessik_records(caplog)
    # Each line carries the library's level letter after the process and thread ids.
    letters = {(level, text.split()[4]) for level, text in lines}
    assert letters == {(level, letter) for level, letter in LETTERS.items()}
    for level, words in [(logging.ERROR, "not a dotted IPv4 address: '999.1.2.3'"),
                         (logging.WARNING, "Response 'errv' received"),
                         (logging.INFO, "zerosync"),
                         (logging.DEBUG, "response ")]:
        assert any(found == level and words in text for found, text in lines), (level, words)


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
            causes["open"].add(body(raised.value.cause))

    def rejected():
        with tessik.Device(rejecting) as device:
            for _ in range(50):
                with pytest.raises(tessik.ValueRejected) as raised:
                    device.get_adc_offset(0, 0)
                causes["rejected"].add(body(raised.value.cause))

    threads = [threading.Thread(target=open_bad), threading.Thread(target=rejected)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    # Function and file stay, line numbers may move.
    def messages(name):
        return [cause.split(" ", 1)[1] for cause in causes[name]]

    assert messages("open") == ["unknown device URI nonsense"]
    assert messages("rejected") == ["Response 'errv' received"]


@pytest.mark.parametrize("uri, shown", [
    ("x" * 1_000_000, "unknown device URI " + "x" * 200 + "..."),
    ("no\x1b[2Jcolon", "unknown device URI no\\x1B[2Jcolon"),
])
def test_uris_reach_log_lines_cut_and_escaped(caplog, uri, shown):
    caplog.set_level(logging.ERROR, logger="tessik")
    with pytest.raises(tessik.DeviceError) as raised:
        tessik.Device(uri)
    assert body(raised.value.cause).split(" ", 1)[1] == shown
    assert all(len(text) < 1000 for _, text in tessik_records(caplog))
