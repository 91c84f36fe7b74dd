"""pip install of the package, offline with Debian's setuptools, into a virtual
environment and beside the libraries in an installation prefix; the installed copy finds
its library and talks to tessik-sim."""
import glob
import json
import os
import shutil
import subprocess
import sys

import pytest

PACKAGE_DIR = os.path.join(os.path.dirname(__file__), "..")
PIP = ["-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
       "--disable-pip-version-check", "--no-warn-script-location"]
USE = """
import importlib.metadata, json, sys, tessik
from tessik import _capi
with tessik.Device(sys.argv[1]) as device:
    status = device.get_status().Status1
json.dump({"package": tessik.__file__, "library": _capi.library()._name,
           "version": tessik.libversion(), "installed": importlib.metadata.version("tessik"),
           "status": status}, sys.stdout)
"""


def run(argv, **options):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=180, check=False,
                          **options)
    assert done.returncode == 0, f"{argv}: {done.stdout}{done.stderr}"
    return done.stdout


@pytest.fixture
def source(tmp_path):
    """A copy of the package, so that the build's own files stay out of the clone."""
    copy = tmp_path / "source"
    shutil.copytree(PACKAGE_DIR, copy,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    return copy


def without_library_variables():
    return {k: v for k, v in os.environ.items()
            if k not in ("TESSIK_LIBRARY", "KORVEX_LIBRARY", "PYTHONPATH")}


def into_venv(tmp_path, source):
    venv = tmp_path / "venv"
    # Debian's setuptools and wheel come from the system's site packages.
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    python = str(venv / "bin" / "python")
    run([python, *PIP, str(source)])
    environ = without_library_variables()
    environ["TESSIK_LIBRARY"] = os.environ["TESSIK_LIBRARY"]
    return python, environ, os.path.realpath(os.environ["TESSIK_LIBRARY"])


def beside_the_libraries(tmp_path, source):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", os.environ["TESSIK_BUILD_DIR"], "--prefix", str(prefix)])
    run([sys.executable, *PIP, "--prefix", str(prefix), str(source)])
    packages = glob.glob(str(prefix / "**" / "tessik" / "__init__.py"), recursive=True)
    assert len(packages) == 1, packages
    environ = without_library_variables()
    environ["PYTHONPATH"] = os.path.dirname(os.path.dirname(packages[0]))
    return sys.executable, environ, str(prefix / "lib" / "libtessik.so.0")


@pytest.mark.parametrize("install", [into_venv, beside_the_libraries],
                         ids=["venv with TESSIK_LIBRARY", "prefix without variables"])
def test_pip_installs_a_package_that_finds_its_library(tmp_path, source, start_sim, install):
    python, environ, library = install(tmp_path, source)
    used = json.loads(run([python, "-c", USE, start_sim()], env=environ, cwd=tmp_path))
    assert used["package"].startswith(str(tmp_path)) and "source" not in used["package"]
    assert os.path.realpath(used["library"]) == os.path.realpath(library)
    assert used["version"] == used["installed"]  # the package's version is the library's
    assert used["status"] == 1
