"""Every command against a real tessik-sim over UDP, checked against its documented
answers."""
import socket

import pytest

import tessik
from tessik import records

# Reads of a fresh simulator: (method, arguments, expected record).
FRESH_READS = [
    # Text2 fills all 16 bytes: it comes whole, with nothing of Text3 after it.
    ("get_identity_information", (), records.IdentityInformation(
        Text1=b"TESSIK-SIM", Text2=b"resistance meter", Text3=b"SN 0000-0001",
        Major1=1, Minor1=4, Release1=210, Major2=2, Minor2=1, Release2=7,
        Major3=0, Minor3=2, Release3=0, IdentityNumber=20261220, Reserved=(0,) * 8)),
    ("get_resistances", (), records.Resistances(
        ValuesA=(100000, 220000), ValuesB=(4700, 10000, 47000, 1000000))),
    ("get_last_buffer", (), records.LastBuffer(
        ValuesA=(8388608, 8390011, 8387120, 8391555), ValuesB=(25, 26))),
    ("get_status", (), records.Status(Status1=1, Status2=0, Status3=0, Status4=0)),
    ("get_adc_offset", (0, 0), records.AdcValue(Value=128)),
    ("get_adc_offset", (1, 3), records.AdcValue(Value=128 + 16 + 3)),
    ("get_adc_fullscale", (1, 2), records.AdcValue(Value=8388000 + 100 + 2)),
    ("get_calibration_settings", (), records.CalibrationSettings(Reserved=(16, 32, 48, 64))),
    ("get_adc_gain", (), records.AdcGain(GainValues=(1, 1))),
    ("debug_read", (), records.DebugData(Data=(0,) * 128, Reserved=(0,) * 8)),
]


@pytest.mark.parametrize("method, args, expected", FRESH_READS,
                         ids=[f"{m}{a}" for m, a, _ in FRESH_READS])
def test_reads_give_the_simulators_values(device, method, args, expected):
    record = getattr(device, method)(*args)
    assert record == expected
    assert type(record) is type(expected)


DEBUG_DATA = bytes(range(1, 129))
DEBUG_RESERVED = bytes(range(200, 208))

# Writes and what a read shows afterwards: (steps, read, expected record).
WRITES = [
    ([("set_adc_gain", (3, 250))], "get_adc_gain", records.AdcGain((3, 250))),
    ([("set_calibration_settings", (1, 2, 254, 255))], "get_calibration_settings",
     records.CalibrationSettings((1, 2, 254, 255))),
    ([("set_reference_res", (0x34, 0x12))], "get_status", records.Status(1, 0, 0x1234, 0)),
    ([("synchronization", (7,))], "get_status", records.Status(1, 0, 0, 7)),
    ([("reboot_to_bootloader", ())], "get_status", records.Status(2, 0, 0, 0)),
    ([("reboot_to_bootloader", ()), ("reset", ())], "get_status", records.Status(1, 0, 0, 0)),
    ([("reboot_to_bootloader", ()), ("update_firmware", ())], "get_status",
     records.Status(1, 0, 0, 0)),
    ([("adc_internal_zero_calibration", (3,)), ("adc_internal_fullscale_calibration", (0,))],
     "get_status", records.Status(1, 0, 0, 0)),
    ([("debug_write", (DEBUG_DATA, DEBUG_RESERVED))], "debug_read",
     records.DebugData(tuple(DEBUG_DATA), tuple(DEBUG_RESERVED))),
    ([("debug_write", (b"\x05\x06",))], "debug_read",
     records.DebugData((5, 6) + (0,) * 126, (0,) * 8)),
    # Stored gains come back after a change.
    ([("set_adc_gain", (9, 8)), ("save_settings", ()), ("set_adc_gain", (2, 2)),
      ("read_settings", ())], "get_adc_gain", records.AdcGain((9, 8))),
]


@pytest.mark.parametrize("steps, read, expected", WRITES,
                         ids=["+".join(m for m, _ in steps) for steps, _, _ in WRITES])
def test_writes_reach_the_device(device, steps, read, expected):
    for method, args in steps:
        assert getattr(device, method)(*args) is None
    assert getattr(device, read)() == expected


def test_reset_errors_clears_the_flag_of_an_unknown_code(device):
    host, port = device.uri[len("udp://"):].rsplit(":", 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as peer:
        peer.settimeout(5)
        peer.sendto(b"zzzz", (host, int(port)))
        assert peer.recv(16) == b"errd"
    assert device.get_status().Status2 & 0b10
    device.reset_errors()
    assert device.get_status().Status2 == 0


# Values the simulator refuses with "errv": (method, arguments, read, unchanged record).
REJECTED = [
    ("get_adc_offset", (2, 0), None, None),
    ("get_adc_fullscale", (0, 4), None, None),
    ("adc_internal_zero_calibration", (4,), None, None),
    ("adc_internal_fullscale_calibration", (255,), None, None),
    ("set_adc_gain", (0, 5), "get_adc_gain", records.AdcGain((1, 1))),
]


@pytest.mark.parametrize("method, args, read, unchanged", REJECTED,
                         ids=[f"{m}{a}" for m, a, _, _ in REJECTED])
def test_rejected_values_raise_value_rejected(device, method, args, read, unchanged):
    with pytest.raises(tessik.ValueRejected) as raised:
        getattr(device, method)(*args)
    error = raised.value
    assert (error.code, error.command, error.uri) == (-3, method, device.uri)
    assert "errv" in error.cause
    if read:
        assert getattr(device, read)() == unchanged


# Arguments refused before anything is sent: (method, arguments, exception, words).
BAD_ARGUMENTS = [
    ("set_adc_gain", (256, 1), ValueError, "g0 must be a byte (0 to 255), got 256"),
    ("set_adc_gain", (1, -1), ValueError, "g1 must be a byte"),
    ("get_adc_offset", (1.0, 0), TypeError, "selector1 must be an int, not float"),
    ("synchronization", (True,), TypeError, "value must be an int, not bool"),
    ("set_calibration_settings", (0, 0, 0, 999), ValueError, "r3 must be a byte"),
    ("debug_write", (bytes(129),), ValueError, "data holds 129 bytes, at most 128"),
    ("debug_write", (b"", bytes(9)), ValueError, "reserved holds 9 bytes, at most 8"),
    ("debug_write", (16,), TypeError, "data must be bytes, not int"),
    ("debug_write", ("text",), TypeError, "data must be bytes, not str"),
    ("debug_write", ([1, 300],), ValueError, "data: bytes must be in range"),
]


@pytest.mark.parametrize("method, args, exception, words", BAD_ARGUMENTS,
                         ids=[f"{m}{a!r}"[:40] for m, a, _, _ in BAD_ARGUMENTS])
def test_bad_arguments_are_refused_before_sending(device, method, args, exception, words):
    with pytest.raises(exception, match=words.replace("(", r"\(").replace(")", r"\)")):
        getattr(device, method)(*args)
    assert device.get_adc_gain() == records.AdcGain((1, 1))
    assert device.debug_read() == records.DebugData((0,) * 128, (0,) * 8)


def test_libversion():
    assert tessik.libversion() == "0.2.0"
