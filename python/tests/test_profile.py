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
    {"adc_gain": {"GainValues": (5, 6)}},
    ' {"adc_gain":\n {"GainValues": [5, 6]}}\n',
])
def test_set_profile_takes_text_bytes_and_dicts(device, profile):
    device.set_profile(profile)
    assert device.get_adc_gain().GainValues == (5, 6)
    assert device.get_calibration_settings().Reserved == (16, 32, 48, 64)


# Profiles refused before anything is sent: (profile, field at fault, words of the cause).
REFUSED = [
    ("[1, 2]", None, "a profile is a JSON object, not list"),
    ("not json", None, "the profile is not JSON: Expecting value: line 1 column 1"),
    ("", None, "the profile is not JSON"),
    ('{"adc_gain": {"GainValues": [1, 2]}} {}', None, "Extra data"),
    ("[" * 5000, None, "nests too deeply"),
    (b"\xff{}", None, "the profile is not JSON"),
    ({"adc_gain": {"GainValues": [1, 2, 3]}}, "adc_gain.GainValues",
     '"adc_gain"."GainValues" has 3 values; it takes 2'),
    ({"calibration_settings": {"Reserved": "four"}}, "calibration_settings.Reserved",
     '"calibration_settings"."Reserved" must be an array of 4 numbers'),
    # The library would store the low 8 bits and skip what it does not know.
    ({"adc_gain": {"GainValues": [261, 6]}}, "adc_gain.GainValues[0]",
     '"adc_gain"."GainValues"[0] is 261, outside 0 to 255'),
    ({"adc_gain": {"GainValues": [5, 6]}, "ignored": 1}, "ignored",
     'unknown section "ignored" (known: "adc_gain", "calibration_settings")'),
    ('{"adc_gian": {"GainValues": [5, 6]}}', "adc_gian",
     'unknown section "adc_gian"; did you mean "adc_gain"?'),
    ({"adc_gain": {"GainValue": [5, 6]}}, "adc_gain",
     'in "adc_gain": unknown field "GainValue"; did you mean "GainValues"?'),
    ({"adc_gain": {}}, "adc_gain", '"adc_gain" has no "GainValues"'),
    ({"adc_gain": [5, 6]}, "adc_gain", '"adc_gain" must be an object'),
    ('{"calibration_settings": {"Reserved": [1, 2, 3.5, 4]}}',
     "calibration_settings.Reserved[2]", "[2] is not a whole number; it takes 0 to 255"),
    ({"adc_gain": {"GainValues": [True, 6]}}, "adc_gain.GainValues[0]",
     '"adc_gain"."GainValues"[0] is not a number'),
    ({"adc_gain": {"GainValues": [5, "6"]}}, "adc_gain.GainValues[1]", "[1] is not a number"),
    ({"adc_gain": {"GainValues": [5, -1]}}, "adc_gain.GainValues[1]", "is -1, outside"),
]


@pytest.mark.parametrize("profile, field, words", REFUSED,
                         ids=[str(profile)[:40] for profile, _, _ in REFUSED])
def test_bad_profiles_are_refused_naming_the_field_and_change_nothing(device, profile, field,
                                                                      words):
    with pytest.raises(tessik.ProfileError) as raised:
        device.set_profile(profile)
    error = raised.value
    assert isinstance(error, tessik.DeviceError) and isinstance(error, ValueError)
    assert (error.code, error.name, error.command, error.field) == (
        -1, "TESSIK_ERROR", "set_profile", field)
    assert words in error.cause and words in str(error)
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
