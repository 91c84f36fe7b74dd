"""Checks of command arguments before anything is sent."""
import operator


def byte(command, name, value):
    if isinstance(value, bool):
        raise TypeError(f"{command}: {name} must be an int, not bool")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{command}: {name} must be an int, "
                        f"not {type(value).__name__}") from None
    if not 0 <= value <= 255:
        raise ValueError(f"{command}: {name} must be a byte (0 to 255), got {value}")
    return value


def block(command, name, value, size):
    # bytes(5) would be five zeros and a str has no bytes without an encoding.
    if isinstance(value, (int, str)):
        raise TypeError(f"{command}: {name} must be bytes, not {type(value).__name__}")
    try:
        value = bytes(value)
    except (TypeError, ValueError) as failure:
        raise type(failure)(f"{command}: {name}: {failure}") from None
    if len(value) > size:
        raise ValueError(f"{command}: {name} holds {len(value)} bytes, at most {size} fit")
    return value.ljust(size, b"\0")
