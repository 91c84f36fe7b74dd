"""Watching readings: the same reads again at a steady interval, one timestamped sample
each time."""
import collections
import math
import numbers
import time

from ._arguments import byte
from .errors import TessikError

# The commands that read a value, and how many selector bytes each takes.
READINGS = {"get_identity_information": 0, "get_resistances": 0, "debug_read": 0,
            "get_adc_offset": 2, "get_adc_fullscale": 2, "get_last_buffer": 0,
            "get_status": 0, "get_calibration_settings": 0, "get_adc_gain": 0}

Sample = collections.namedtuple("Sample", "time elapsed values errors")
Sample.__doc__ = """One round of readings. time: when it began (seconds since the epoch,
as time.time()); elapsed: seconds since the watch began; values: {reading: record} of the
reads that succeeded; errors: {reading: TessikError} of those that failed."""

# The clocks, so that tests can drive the schedule.
Clock = collections.namedtuple("Clock", "monotonic wall sleep")
SYSTEM_CLOCK = Clock(time.monotonic, time.time, time.sleep)


def reading_list(readings):
    """[(key, command, arguments)] for readings: a command name ("get_status"), a tuple of
    a name and its selectors (("get_adc_offset", 1, 3), keyed "get_adc_offset(1, 3)"), or
    a list or tuple of these. Raises ValueError or TypeError for a reading that is none
    of them."""
    # One reading; a tuple of names alone, ("get_status", "get_adc_gain"), is two.
    if isinstance(readings, str) or (isinstance(readings, tuple) and readings and
                                     not all(isinstance(r, str) for r in readings)):
        readings = [readings]
    parsed = []
    for reading in readings:
        name, *args = (reading,) if isinstance(reading, str) else tuple(reading)
        if name not in READINGS:
            raise ValueError(f"watch: {name!r} is not a reading (one of "
                             f"{', '.join(sorted(READINGS))})")
        if len(args) != READINGS[name]:
            raise TypeError(f"watch: {name} takes {READINGS[name]} selectors, "
                            f"got {len(args)}")
        args = [byte(name, f"selector{i}", value) for i, value in enumerate(args, 1)]
        key = f"{name}({', '.join(map(str, args))})" if args else name
        if key in (k for k, _, _ in parsed):
            raise ValueError(f"watch: {key} is named twice")
        parsed.append((key, name, tuple(args)))
    if not parsed:
        raise ValueError("watch: no readings given")
    return parsed


def _seconds(what, value, positive):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"watch: {what} must be a number of seconds, not {value!r}")
    if not math.isfinite(value) or value < 0 or (positive and value == 0):
        bound = "above" if positive else "at least"
        raise ValueError(f"watch: {what} must be finite and {bound} 0, got {value}")
    return float(value)


def watch(device, readings, interval, count=None, duration=None, clock=SYSTEM_CLOCK):
    """The samples of readings taken on device every interval seconds, as an iterator:
    count samples, or those due within duration seconds, or until the caller stops.

    Sample k is due interval * k after the first; it never starts earlier, and one that
    a slow read made late is followed by the next one due, without a burst to catch up.
    A failed read is kept in the sample's errors and watching goes on; a device that is
    lost (error.lost: NoDevice, or the link to its server gone) or closed ends it with that
    exception. The arguments are checked at once, before the first read."""
    plan = reading_list(readings)
    interval = _seconds("interval", interval, positive=True)
    duration = None if duration is None else _seconds("duration", duration, positive=False)
    if count is not None and (isinstance(count, bool) or not isinstance(count, int)
                              or count < 0):
        raise ValueError(f"watch: count must be a whole number of samples, not {count!r}")
    return _samples(device, plan, interval, count, duration, clock)


def _samples(device, plan, interval, count, duration, clock):
    start = clock.monotonic()
    slot = 0
    taken = 0
    while count is None or taken < count:
        # A slot at the duration's very end counts, whatever the rounding of the product.
        if duration is not None and slot > duration / interval + 1e-9:
            return
        due = slot * interval
        wait = start + due - clock.monotonic()
        if wait > 0:
            clock.sleep(wait)
        began, elapsed = clock.wall(), clock.monotonic() - start
        values, errors = {}, {}
        for key, name, args in plan:
            try:
                values[key] = getattr(device, name)(*args)
            except TessikError as error:
                if error.lost or device.closed:
                    raise
                errors[key] = error
        taken += 1
        yield Sample(began, elapsed, values, errors)
        # The next slot still ahead: slots that passed during the reads are skipped.
        slot = max(slot + 1, math.floor((clock.monotonic() - start) / interval) + 1)
