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
