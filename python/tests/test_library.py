"""Finding the library, and the ctypes records against the header's own layout."""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys

import pytest

from tessik import _loader, _structs

# The build configures tessik.h (it carries the version); scripts/test-python.sh says where.
HEADER_DIR = os.environ["TESSIK_INCLUDE_DIR"]
PACKAGE_DIR = os.path.join(os.path.dirname(__file__), "..")


def compiled_layout(tmp_path):
    """{(type, field or None): (offset or size)} as the C compiler sees tessik.h."""
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler to read the header's layout")
    lines = []
    for struct, c_name in _structs.C_NAMES.items():
        lines.append(f'printf("{c_name} - %zu\\n", sizeof({c_name}));')
        for field, _ in struct._fields_:
            lines.append(f'printf("{c_name} {field} %zu\\n", offsetof({c_name}, {field}));')
    source = tmp_path / "layout.c"
    source.write_text("#include <stddef.h>\n#include <stdio.h>\n#include \"tessik.h\"\n"
                      "int main(void) {\n" + "\n".join(lines) + "\nreturn 0;\n}\n")
    program = tmp_path / "layout"
    subprocess.run([compiler, "-I", HEADER_DIR, str(source), "-o", str(program)], check=True)
    output = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout
    layout = {}
    for line in output.splitlines():
        c_name, field, value = line.split()
        layout[(c_name, None if field == "-" else field)] = int(value)
    return layout


def test_records_have_the_headers_sizes_and_offsets(tmp_path):
    expected = compiled_layout(tmp_path)
    actual = {}
    for struct, c_name in _structs.C_NAMES.items():
        actual[(c_name, None)] = ctypes.sizeof(struct)
        for field, _ in struct._fields_:
            actual[(c_name, field)] = getattr(struct, field).offset
    assert actual == expected
    assert expected[("tessik_identity_information_t", None)] == 72
    assert expected[("tessik_debug_data_t", None)] == 136


def test_every_command_of_the_header_has_a_method():
    from tessik import Device, _capi
    with open(os.path.join(HEADER_DIR, "tessik.h")) as header:
        declared = {word[len("tessik_"):].split("(")[0] for line in header
                    for word in line.split() if word.startswith("tessik_") and "(" in word}
    others = {"open_device", "close_device", "libversion", "set_logging_callback",
              "logging_callback_stderr_wide", "logging_callback_stderr_narrow",
              "get_profile", "set_profile",
              # static inline in the header: texts for result codes, not exports
              "result_name", "result_text"}
    assert declared - others == set(_capi.COMMANDS)
    assert len(_capi.COMMANDS) == 22
    assert all(callable(getattr(Device, name)) for name in _capi.COMMANDS)


def test_a_library_that_is_not_tessik_is_refused():
    libc = ctypes.util.find_library("c")
    with pytest.raises(_loader.LibraryError, match="has no tessik_open_device"):
        _loader.load_library("tessik", "TESSIK_LIBRARY", ["tessik_open_device"],
                             {"TESSIK_LIBRARY": libc})


# (TESSIK_LIBRARY or None, words the error must hold)
NOT_FOUND = [
    ("/nonexistent/libtessik.so",
     ["cannot load the tessik library from TESSIK_LIBRARY=/nonexistent/libtessik.so",
      "system loader"]),
    (None, ["TESSIK_LIBRARY is not set", "system loader", "libtessik"]),
]


@pytest.mark.parametrize("path, words", NOT_FOUND, ids=["bad path", "unset"])
def test_import_needs_no_library_and_first_use_names_both_ways(path, words):
    # A fresh process: in this one the loader would find the copy already loaded.
    environ = {k: v for k, v in os.environ.items() if k != "TESSIK_LIBRARY"}
    environ["PYTHONPATH"] = PACKAGE_DIR
    if path:
        environ["TESSIK_LIBRARY"] = path
    script = ("import tessik\n"
              "try:\n    tessik.libversion()\n"
              "except tessik.LibraryNotFound as error:\n    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script], env=environ, capture_output=True,
                          text=True, timeout=30, check=True)
    if not done.stdout and path is None:
        pytest.skip("this system's loader has a libtessik of its own")
    assert all(word in done.stdout for word in words), done.stdout


# (library files in the tree, the package's folder, paths found in order)
PREFIXES = [
    (["p/lib/libtessik.so.0"], "p/lib/python3.11/site-packages/tessik",
     ["p/lib/libtessik.so.0"]),
    # Debian's pip puts a --prefix install under PREFIX/local.
    (["p/lib/libtessik.so.0"], "p/local/lib/python3.11/dist-packages/tessik",
     ["p/lib/libtessik.so.0"]),
    (["usr/local/lib/libtessik.so.0", "usr/lib/MULTIARCH/libtessik.so.0"],
     "usr/local/lib/python3.11/dist-packages/tessik",
     ["usr/local/lib/libtessik.so.0", "usr/lib/MULTIARCH/libtessik.so.0"]),
    (["p/lib/libtessik.so.1", "p/lib/libtessik.so"], "p/lib/python3/site-packages/tessik", []),
    (["libtessik.so.0"], "a/b/c/d/e/f/tessik", []),  # too far above to be its prefix
]


@pytest.mark.parametrize("files, package, found", PREFIXES)
def test_the_library_is_looked_for_in_the_packages_prefixes(tmp_path, files, package, found):
    import sysconfig
    multiarch = sysconfig.get_config_var("MULTIARCH") or "none"
    for name in files:
        path = tmp_path / name.replace("MULTIARCH", multiarch)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"")
    (tmp_path / package).mkdir(parents=True)
    paths = _loader.beside_package("tessik", "0", str(tmp_path / package / "__init__.py"))
    assert paths == [str(tmp_path / name.replace("MULTIARCH", multiarch)) for name in found]


REPOSITORY = os.path.join(PACKAGE_DIR, "..")
BUILD_VARIABLES = ("TESSIK_BUILD_DIR", "TESSIK_LIBRARY", "KORVEX_LIBRARY", "TESSIK_SIM",
                   "TESSIK_INCLUDE_DIR", "OVRA_SERVER", "TESSIKCTL", "QUORL_KEYS")


def collect(**variables):
    """pytest's collection of the package's tests from the repository root, with only the
    given build variables set."""
    environ = {k: v for k, v in os.environ.items() if k not in BUILD_VARIABLES}
    environ.update(variables)
    return subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "python"],
                          cwd=REPOSITORY, env=environ, capture_output=True, text=True,
                          timeout=60, check=False)


def test_the_tests_find_the_default_build_without_variables():
    if not os.path.exists(os.path.join(REPOSITORY, "build", "default", "tessik",
                                       "libtessik.so")):
        pytest.skip("build/default is not built")
    done = collect()
    assert done.returncode == 0, done.stdout + done.stderr
    assert "test_library.py" in done.stdout


def test_a_missing_build_is_named_with_what_to_run(tmp_path):
    done = collect(TESSIK_BUILD_DIR=str(tmp_path))
    assert done.returncode == pytest.ExitCode.USAGE_ERROR
    assert f"the build tree {tmp_path} lacks tessik/libtessik.so" in done.stderr
    assert "run scripts/test.sh" in done.stderr
