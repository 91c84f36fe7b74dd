"""Failures as exceptions: injected device faults, silence, bad URIs and closed devices."""
import threading

import pytest

import tessik

# Faults of the simulator's answer to "gaof": (mode, exception, code, words of the cause).
FAULTS = [
    ("errv", tessik.ValueRejected, -3, "Response 'errv' received"),
    ("errd", tessik.DeviceError, -1, "Response 'errd' received"),
    # An error line wins over the warning-free resynchronisation lines around it.
    ("badcrc", tessik.DeviceError, -1, "response CRC mismatch"),
]


@pytest.mark.parametrize("mode, exception, code, words", FAULTS, ids=[f[0] for f in FAULTS])
def test_device_faults_raise_with_their_cause(start_sim, mode, exception, code, words):
    uri = start_sim("--fault", f"gaof={mode}")
    with tessik.Device(uri) as device:
        with pytest.raises(exception) as raised:
            device.get_adc_offset(1, 2)
        error = raised.value
        assert isinstance(error, tessik.TessikError)
        assert (error.code, error.uri, error.command) == (code, uri, "get_adc_offset")
        assert words in error.cause
        assert words in str(error) and uri in str(error) and f"({code})" in str(error)
        # Other commands still work and fail with nothing left over from before.
        assert device.get_adc_gain().GainValues == (1, 1)


def test_silent_device_times_out(start_sim):
    uri = start_sim("--fault", "gsts=silent")
    with tessik.Device(uri) as device:
        with pytest.raises(tessik.Timeout) as raised:
            device.get_status()
    assert (raised.value.code, raised.value.command) == (-5, "get_status")
    assert "timed out" in raised.value.cause


# The cause is the library's last error line; for a device that cannot be created that is
# the summary after the detailed reason.
@pytest.mark.parametrize("uri, words", [
    ("nonsense", "unknown device URI nonsense"),
    ("udp://999.1.2.3:5000", "failed to create udp device"),
    ("udp://127.0.0.1", "failed to create udp device"),
    ("com:///nonexistent/tty", "failed to create serial device"),
])
def test_bad_uri_raises_device_error_at_open(uri, words):
    with pytest.raises(tessik.DeviceError) as raised:
        tessik.Device(uri)
    error = raised.value
    assert (error.code, error.uri, error.command) == (-1, uri, "open_device")
    assert words in error.cause


@pytest.mark.parametrize("uri, exception", [
    ("udp://127.0.0.1:5000\0junk", ValueError),
    (b"udp://127.0.0.1:5000", TypeError),
    (None, TypeError),
])
def test_uris_python_cannot_pass_are_refused(uri, exception):
    with pytest.raises(exception):
        tessik.Device(uri)


def test_close_is_idempotent_and_closed_devices_refuse_calls(start_sim):
    with tessik.Device(start_sim()) as device:
        assert not device.closed
    assert device.closed
    device.close()
    with pytest.raises(tessik.DeviceError, match="the device is closed") as raised:
        device.get_status()
    assert raised.value.cause is None


def test_context_manager_closes_when_the_body_raises(start_sim):
    with pytest.raises(KeyError):
        with tessik.Device(start_sim()) as device:
            raise KeyError("body")
    assert device.closed


def test_calls_racing_close_finish_or_find_the_device_closed(start_sim):
    uri = start_sim("--fault", "gaof=split")  # slow answers: calls are in flight at close
    device = tessik.Device(uri)
    values, refusals, running = [], [], threading.Event()

    def read():
        for _ in range(5000):
            try:
                values.append(device.get_adc_offset(0, 1).Value)
            except tessik.DeviceError as error:
                refusals.append(error)
                return
            running.set()

    reader = threading.Thread(target=read)
    reader.start()
    assert running.wait(10)
    device.close()
    reader.join(30)
    assert not reader.is_alive()
    # Each call finished whole before the close or was refused after it, never handed a
    # handle the library had already let go.
    assert values and set(values) == {129}
    assert len(refusals) == 1 and "the device is closed" in str(refusals[0])
