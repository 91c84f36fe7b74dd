"""Finds and loads one of the project's shared libraries."""
import ctypes
import ctypes.util
import os


class LibraryError(OSError):
    """A library could not be loaded, or lacks a function this package needs."""


class LibraryNotFound(LibraryError):
    """Neither the environment variable nor the system loader gave a usable library."""


def load_library(name, env_var, functions, environ=None):
    """Loads lib<name>.so from the path in env_var, or else through the system loader.

    When env_var is set, its path is the only candidate: falling back to some other copy
    would hide the mistake. functions lists the symbols the caller binds; a library that
    lacks one is refused with LibraryError."""
    environ = os.environ if environ is None else environ
    path = environ.get(env_var)
    if path:
        candidate, where = path, f"{env_var}={path}"
        failed = f"cannot load the {name} library from {where}"
        advice = (f"set {env_var} to the path of lib{name}.so, or unset it to use the "
                  f"system loader")
    else:
        candidate = where = ctypes.util.find_library(name) or f"lib{name}.so"
        failed = (f"cannot find the {name} library: {env_var} is not set and the system "
                  f"loader has no {candidate}")
        advice = (f"set {env_var} to the path of lib{name}.so or install it where the "
                  f"system loader looks")
    try:
        library = ctypes.CDLL(candidate)
    except OSError as failure:
        raise LibraryNotFound(f"{failed} ({failure}); {advice}") from None
    missing = [function for function in functions if not hasattr(library, function)]
    if missing:
        raise LibraryError(f"the {name} library {where} has no {', '.join(missing)}: "
                           f"it is not lib{name}.so or is older than this package")
    return library
