"""A profile checked before any traffic, by the rules tessikctl applies: the device
library takes what it can of a profile and quietly ignores the rest, so a typing error
would otherwise go unseen."""
import collections.abc
import difflib
import json

# Each section: its one field and how many values (each a byte) it holds.
SECTIONS = {"adc_gain": ("GainValues", 2), "calibration_settings": ("Reserved", 4)}


def _unknown(what, name, known):
    text = f"unknown {what} {json.dumps(str(name)[:80])}"
    near = difflib.get_close_matches(str(name), known, n=1)
    if near:
        return f"{text}; did you mean {json.dumps(near[0])}?"
    return f"{text} (known: {', '.join(json.dumps(k) for k in known)})"


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _section_problem(section, value):
    field, size = SECTIONS[section]
    if not isinstance(value, collections.abc.Mapping):
        return section, f'"{section}" must be an object'
    for name in value:
        if name != field:
            return section, f'in "{section}": ' + _unknown("field", name, [field])
    if field not in value:
        return section, f'"{section}" has no "{field}"'
    where, values = f"{section}.{field}", value[field]
    if not isinstance(values, (list, tuple)):
        return where, f'"{section}"."{field}" must be an array of {size} numbers'
    if len(values) != size:
        return where, f'"{section}"."{field}" has {len(values)} values; it takes {size}'
    for index, element in enumerate(values):
        at = f"{where}[{index}]"
        shown = f'"{section}"."{field}"[{index}]'
        if not _is_number(element):
            return at, f"{shown} is not a number; it takes 0 to 255"
        if not isinstance(element, int):
            return at, f"{shown} is not a whole number; it takes 0 to 255"
        if not 0 <= element <= 255:
            return at, f"{shown} is {element}, outside 0 to 255"
    return None


def profile_problem(document):
    """None for a profile as get_profile gives it (either section may be left out);
    otherwise (field, what is wrong): field is "adc_gain", "adc_gain.GainValues" or
    "adc_gain.GainValues[1]", or None when the document is no object."""
    if not isinstance(document, collections.abc.Mapping):
        return None, f"a profile is a JSON object, not {type(document).__name__}"
    for name, value in document.items():
        if name not in SECTIONS:
            return name, _unknown("section", name, list(SECTIONS))
        problem = _section_problem(name, value)
        if problem:
            return problem
    return None


def parse(text):
    """The document of a profile text, or (None, problem) when it is not JSON."""
    try:
        return json.loads(text), None
    except RecursionError:
        return None, "the profile nests too deeply to be read"
    except ValueError as failure:  # json.JSONDecodeError and bad UTF-8
        return None, f"the profile is not JSON: {failure}"
