"""Finds and loads one of the project's shared libraries."""
import ctypes
import ctypes.util
import os
import sysconfig

# How far above the package a prefix's lib folder is looked for: the package sits in
# PREFIX/lib/python3.X/site-packages (Debian's pip: PREFIX/local/lib/python3/dist-packages).
_PREFIX_LEVELS = 5


class LibraryError(OSError):
    """A library could not be loaded, or lacks a function this package needs."""


class LibraryNotFound(LibraryError):
    """Neither the environment variable, the package's prefix nor the system loader gave a
    usable library."""


def beside_package(name, soname_version, package_file=None):
    """Paths of lib<name>.so.<version> in the lib folders of the prefixes the package is
    installed under, nearest first: the copy installed with it, also where the system
    loader does not look (a prefix of one's own, or /usr/local before ldconfig ran)."""
    here = os.path.dirname(os.path.abspath(package_file or __file__))
    multiarch = sysconfig.get_config_var("MULTIARCH")
    file_name = f"lib{name}.so.{soname_version}"
    paths = []
    for _ in range(_PREFIX_LEVELS):
        here = os.path.dirname(here)
        for lib in ("lib", os.path.join("lib", multiarch) if multiarch else None):
            path = os.path.join(here, lib, file_name) if lib else None
            if path and os.path.isfile(path):
                paths.append(path)
    return paths


def load_library(name, env_var, functions, environ=None, soname_version=None):
    """Loads lib<name>.so from the path in env_var; else the copy installed under the
    package's own prefix (when soname_version is given); else through the system loader.

    When env_var is set, its path is the only candidate: falling back to some other copy
    would hide the mistake. functions lists the symbols the caller binds; a library that
    lacks one is refused with LibraryError."""
    environ = os.environ if environ is None else environ
    path = environ.get(env_var)
    if path:
        candidates = [path]
        failed = f"cannot load the {name} library from {env_var}={path}"
        advice = (f"set {env_var} to the path of lib{name}.so, or unset it to use the "
                  f"copy installed with the package or the system loader")
    else:
        system = ctypes.util.find_library(name) or f"lib{name}.so"
        candidates = (beside_package(name, soname_version) if soname_version else []) + [system]
        failed = (f"cannot find the {name} library: {env_var} is not set, the package's "
                  f"prefix has none and the system loader has no {system}")
        advice = (f"set {env_var} to the path of lib{name}.so, or install the library "
                  f"where the system loader looks (and run ldconfig)")
    failures = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as failure:
            failures.append(str(failure))
            continue
        missing = [function for function in functions if not hasattr(library, function)]
        if missing:
            raise LibraryError(f"the {name} library {candidate} has no {', '.join(missing)}: "
                               f"it is not lib{name}.so or is older than this package")
        return library
    raise LibraryNotFound(f"{failed} ({'; '.join(failures)}); {advice}")
