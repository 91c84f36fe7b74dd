"""Device.watch: the schedule on a driven clock, and samples, failures and a lost device
against tessik-sim."""
import contextlib
import math

import pytest

import tessik
from tessik import records, watch


class DrivenClock:
    """A clock that moves only when the watch sleeps or a read takes time."""

    def __init__(self):
        self.now = 1000.0
        self.sleeps = []

    def sleep(self, seconds):
        assert seconds > 0
        self.sleeps.append(seconds)
        self.now += seconds

    def clock(self):
        return watch.Clock(lambda: self.now, lambda: self.now + 1.7e9, self.sleep)


class FailingDevice:
    """get_status fails with the next of errors, then succeeds."""

    closed = False

    def __init__(self, errors):
        self.errors = list(errors)

    def get_status(self):
        if self.errors:
            raise self.errors.pop(0)
        return records.Status(1, 0, 0, 0)


def failure(code, cause=None):
    return tessik.errors.error_for(code, "ovra://h/1", "get_status", cause)


@pytest.mark.parametrize("failures, samples, ending", [
    ([failure(-5), failure(-1, "bridge code 7: no reply")], 3, None),
    ([failure(-1, "bridge code 5: the exchange through the bridge failed")], 0, -1),
    ([failure(-5), failure(-4)], 1, -4),
])
def test_watching_goes_on_until_the_device_is_lost(failures, samples, ending):
    driven = DrivenClock()
    taken = []
    device = FailingDevice(failures)
    expected = pytest.raises(tessik.TessikError) if ending else contextlib.nullcontext()
    with expected as raised:
        for sample in watch.watch(device, "get_status", 0.1, count=3, clock=driven.clock()):
            taken.append(sample)
    assert len(taken) == samples
    if ending:
        assert raised.value.code == ending and raised.value.lost
    else:
        assert [list(sample.errors) for sample in taken] == [["get_status"]] * 2 + [[]]


class SlowDevice:
    """get_status takes the time of its next entry in durations."""

    closed = False

    def __init__(self, clock, durations):
        self.clock, self.durations = clock, list(durations)

    def get_status(self):
        self.clock.now += self.durations.pop(0)
        return records.Status(1, 0, 0, 0)


# (read durations, interval, count, duration, elapsed times of the samples)
SCHEDULES = [
    ([0.01] * 4, 0.1, 4, None, [0, 0.1, 0.2, 0.3]),
    # A slow read: the slots it overran are skipped, none is taken in a burst.
    ([0.01, 0.35, 0.01, 0.01], 0.1, 4, None, [0, 0.1, 0.5, 0.6]),
    ([0.25, 0.25, 0.25], 0.1, 3, None, [0, 0.3, 0.6]),
    # A duration ends the watch at the last slot it covers.
    ([0.01] * 10, 0.05, None, 0.2, [0, 0.05, 0.1, 0.15, 0.2]),
    ([0.01] * 10, 0.3, None, 0, [0]),
    ([], 0.1, 0, None, []),
]


@pytest.mark.parametrize("durations, interval, count, duration, elapsed", SCHEDULES)
def test_samples_follow_the_interval_without_bursts(durations, interval, count, duration,
                                                    elapsed):
    driven = DrivenClock()
    device = SlowDevice(driven, durations)
    samples = list(watch.watch(device, "get_status", interval, count, duration,
                               clock=driven.clock()))
    assert [round(sample.elapsed, 9) for sample in samples] == elapsed
    for sample in samples:
        assert sample.time == pytest.approx(1000.0 + 1.7e9 + sample.elapsed)
        assert sample.values == {"get_status": records.Status(1, 0, 0, 0)}
        assert sample.errors == {}


def test_samples_come_at_sub_second_intervals_with_timestamps(device):
    samples = list(device.watch(["get_status", ("get_adc_offset", 1, 3), "get_adc_gain"],
                                interval=0.05, count=6))
    assert len(samples) == 6
    for index, sample in enumerate(samples):
        # A sample never starts before its slot; the clock may make it later.
        assert sample.elapsed >= index * 0.05 - 1e-6
        assert sample.values == {"get_status": records.Status(1, 0, 0, 0),
                                 "get_adc_offset(1, 3)": records.AdcValue(147),
                                 "get_adc_gain": records.AdcGain((1, 1))}
        assert sample.errors == {}
    times = [sample.time for sample in samples]
    assert times == sorted(times) and len(set(times)) == 6


def test_a_failed_read_is_kept_and_watching_goes_on(start_sim):
    with tessik.Device(start_sim("--fault", "gaof=errv")) as device:
        samples = list(device.watch(["get_status", ("get_adc_offset", 0, 1)], 0.05,
                                    duration=0.15))
    assert len(samples) == 4
    for sample in samples:
        assert list(sample.values) == ["get_status"]
        error = sample.errors["get_adc_offset(0, 1)"]
        assert isinstance(error, tessik.ValueRejected) and error.name == "TESSIK_VALUE_ERROR"


def test_a_lost_device_ends_the_watch(start_sim):
    uri = start_sim()
    with tessik.Device(uri) as device:
        samples = device.watch("get_status", 0.05)
        assert next(samples).values["get_status"].Status1 == 1
        start_sim.stop(uri)  # the port is closed: its host reports it unreachable
        with pytest.raises(tessik.NoDevice):
            for _ in range(100):
                next(samples)


def test_closing_the_device_ends_the_watch(device):
    samples = device.watch("get_status", 0.05)
    next(samples)
    device.close()
    with pytest.raises(tessik.DeviceError, match="the device is closed"):
        next(samples)


@pytest.mark.parametrize("readings, keys", [
    ("get_status", ["get_status"]),
    (("get_adc_offset", 1, 3), ["get_adc_offset(1, 3)"]),
    (("get_status", "get_adc_gain"), ["get_status", "get_adc_gain"]),
    ([("get_adc_offset", 1, 3), ("get_adc_offset", 0, 0), "debug_read"],
     ["get_adc_offset(1, 3)", "get_adc_offset(0, 0)", "debug_read"]),
])
def test_readings_are_named_by_command_and_selectors(readings, keys):
    assert [key for key, _, _ in watch.reading_list(readings)] == keys


# (readings, interval, other arguments, exception, words)
BAD_WATCHES = [
    ("get_statuss", 0.1, {}, ValueError, "'get_statuss' is not a reading"),
    ("set_adc_gain", 0.1, {}, ValueError, "is not a reading"),
    (("get_adc_offset", 1), 0.1, {}, TypeError, "get_adc_offset takes 2 selectors, got 1"),
    ("get_adc_offset", 0.1, {}, TypeError, "takes 2 selectors, got 0"),
    (("get_adc_offset", 1, 256), 0.1, {}, ValueError, "selector2 must be a byte"),
    (["get_status", "get_status"], 0.1, {}, ValueError, "get_status is named twice"),
    ([], 0.1, {}, ValueError, "no readings given"),
    ("get_status", 0, {}, ValueError, "interval must be finite and above 0, got 0"),
    ("get_status", -1, {}, ValueError, "interval must be finite and above 0"),
    ("get_status", math.inf, {}, ValueError, "interval must be finite"),
    ("get_status", math.nan, {}, ValueError, "interval must be finite"),
    ("get_status", "0.1", {}, TypeError, "interval must be a number of seconds"),
    ("get_status", True, {}, TypeError, "interval must be a number of seconds"),
    ("get_status", 0.1, {"duration": -1}, ValueError, "duration must be finite and at least 0"),
    ("get_status", 0.1, {"count": 1.5}, ValueError, "count must be a whole number"),
    ("get_status", 0.1, {"count": -1}, ValueError, "count must be a whole number"),
]


@pytest.mark.parametrize("readings, interval, other, exception, words", BAD_WATCHES)
def test_bad_watches_are_refused_before_the_first_read(readings, interval, other, exception,
                                                       words):
    class NoReads:
        closed = False

        def __getattr__(self, name):
            raise AssertionError(f"{name} was called")

    with pytest.raises(exception, match=words.replace("(", r"\(")):
        watch.watch(NoReads(), readings, interval, **other)
