"""The exception hierarchy: one root, each code's class and name, causes without the
line's prefix, and exceptions that survive pickling."""
import pickle
import re

import pytest

import tessik
from tessik import errors

# (exception, classes it must be, code, name)
ERRORS = [
    (errors.error_for(-1, "udp://x", "get_status"), [tessik.DeviceError], -1, "TESSIK_ERROR"),
    (errors.error_for(-3, "udp://x", "get_status"), [tessik.ValueRejected], -3,
     "TESSIK_VALUE_ERROR"),
    (errors.error_for(-4, "udp://x", "get_status"), [tessik.NoDevice], -4, "TESSIK_NO_DEVICE"),
    (errors.error_for(-5, "udp://x", "get_status"), [tessik.Timeout], -5, "TESSIK_TIMEOUT"),
    # A device behind a server may pass on a code of its own.
    (errors.error_for(7, "ovra://h/1", "get_status"), [], 7, None),
    (tessik.ProfileError(-1, "udp://x", "set_profile", "bad", field="adc_gain"),
     [tessik.DeviceError, ValueError], -1, "TESSIK_ERROR"),
    (tessik.KorvexError(2, "Connection is not created or broken.", "10.0.0.5"),
     [tessik.korvex.KorvexError], 2, "KORVEX_ERR_CONNECTION"),
    (tessik.KorvexError(0xFFFB, "Device lost.", ""), [], 0xFFFB, "KORVEX_ERR_DEVICE_LOST"),
    (tessik.KorvexError(65000, "unknown bridge error 65000", "h"), [], 65000, None),
]


@pytest.mark.parametrize("error, classes, code, name", ERRORS,
                         ids=[f"{type(e).__name__}{c}" for e, _, c, _ in ERRORS])
def test_every_error_is_a_tessik_error_with_code_and_name(error, classes, code, name):
    assert isinstance(error, tessik.TessikError)
    assert all(isinstance(error, cls) for cls in classes)
    assert (error.code, error.name) == (code, name)
    assert str(error).startswith(f"{name} ({code}): " if name else f"code {code}: ")
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), str(again), again.code, again.cause) == (
        type(error), str(error), error.code, error.cause)


def test_texts_name_the_call_the_target_and_the_cause():
    error = errors.error_for(-5, "udp://127.0.0.1:5", "get_status", "timed out")
    assert str(error) == ("TESSIK_TIMEOUT (-5): get_status on udp://127.0.0.1:5: the device "
                          "did not answer in time; library: timed out")
    bridge = tessik.KorvexError(10, "Connection setting error.", "", "connect: refused")
    assert (bridge.uri, bridge.host, bridge.command) == (None, "", "enumerate")
    assert str(bridge) == ("KORVEX_ERR_CONNECTION_SETTING (10): enumerate on the server found "
                           "by broadcast: Connection setting error.; library: connect: refused")
    assert pickle.loads(pickle.dumps(tessik.ProfileError(-1, "u", "set_profile", "x",
                                                         field="f"))).field == "f"


# (error, lost): the device is gone, or the link to its server.
LOST = [
    (errors.error_for(-4, "udp://x", "get_status"), True),
    (errors.error_for(-5, "udp://x", "get_status"), False),
    (errors.error_for(-1, "ovra://h/1", "get_status", "bridge code 5: the exchange through "
                      "the bridge failed"), True),
    (errors.error_for(-1, "ovra://h/1", "get_status", "x; bridge code 65531: gone"), True),
    (errors.error_for(-1, "ovra://h/1", "get_status", "bridge code 7: no reply"), False),
    (errors.error_for(-1, "ovra://h/1", "get_status", "debridge code 5: x"), False),
    (errors.error_for(-1, "udp://x", "get_status", None), False),
    (tessik.KorvexError(2, "broken", "h"), True),
    (tessik.KorvexError(7, "no reply", "h"), False),
]


@pytest.mark.parametrize("error, lost", LOST, ids=[str(e)[:50] for e, _ in LOST])
def test_lost_names_a_device_or_server_link_that_is_gone(error, lost):
    assert error.lost is lost


# What must not be in a cause: the kit line's time, ids and level letter, or a location.
PREFIX = re.compile(r"\d\d:\d\d:\d\d\.\d{3}|\s[VDIWEF]\s|\w@\w+\.\w+:\d+")


@pytest.mark.parametrize("uri, faults, call, exception", [
    ("nonsense", None, None, tessik.DeviceError),
    ("udp://999.1.2.3:5000", None, None, tessik.DeviceError),
    (None, ("--fault", "gaof=badcrc"), "get_adc_offset", tessik.DeviceError),
    (None, ("--fault", "gaof=errv"), "get_adc_offset", tessik.ValueRejected),
])
def test_causes_are_the_librarys_messages_alone(start_sim, uri, faults, call, exception):
    with pytest.raises(exception) as raised:
        if uri:
            tessik.Device(uri)
        else:
            with tessik.Device(start_sim(*faults)) as device:
                getattr(device, call)(0, 0)
    cause = raised.value.cause
    assert cause and not PREFIX.search(cause), cause
