"""Profiles as dicts and JSON text, against tessik-sim."""
import json

import pytest

import tessik

FRESH = {"adc_gain": {"GainValues": [1, 1]},
         "calibration_settings": {"Reserved": [16, 32, 48, 64]}}


def test_get_profile_gives_the_devices_values(device):
    assert device.get_profile() == FRESH


def test_profile_round_trip(device):
    saved = device.get_profile()
    device.set_adc_gain(7, 9)
    device.set_calibration_settings(1, 2, 3, 4)
    assert device.get_profile() == {"adc_gain": {"GainValues": [7, 9]},
                                    "calibration_settings": {"Reserved": [1, 2, 3, 4]}}
    device.set_profile(saved)
    assert device.get_profile() == saved == FRESH


@pytest.mark.parametrize("profile", [
    json.dumps({"adc_gain": {"GainValues": [5, 6]}}),
    json.dumps({"adc_gain": {"GainValues": [5, 6]}}).encode(),
    {"adc_gain": {"GainValues": [261, 6]}, "ignored": 1},  # stored as its low 8 bits
])
def test_set_profile_takes_text_bytes_and_dicts(device, profile):
    device.set_profile(profile)
    assert device.get_adc_gain().GainValues == (5, 6)
    assert device.get_calibration_settings().Reserved == (16, 32, 48, 64)


@pytest.mark.parametrize("profile", [
    "[1, 2]",
    "not json",
    "",
    {"adc_gain": {"GainValues": [1, 2, 3]}},
    {"calibration_settings": {"Reserved": "four"}},
    "[" * 5000,
])
def test_bad_profiles_raise_device_error_and_change_nothing(device, profile):
    with pytest.raises(tessik.DeviceError) as raised:
        device.set_profile(profile)
    assert (raised.value.code, raised.value.command) == (-1, "set_profile")
    assert device.get_profile() == FRESH


@pytest.mark.parametrize("profile, exception", [
    ('{"adc_gain": {"GainValues": [2, 2]}}\0{}', ValueError),
    (None, TypeError),
    ([1, 2], TypeError),
])
def test_profiles_python_cannot_pass_are_refused(device, profile, exception):
    with pytest.raises(exception):
        device.set_profile(profile)
    assert device.get_profile() == FRESH


def test_profile_of_a_closed_device(start_sim):
    device = tessik.Device(start_sim())
    device.close()
    with pytest.raises(tessik.DeviceError, match="closed"):
        device.get_profile()
