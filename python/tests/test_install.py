"""pip install of the package, offline with Debian's setuptools, into a virtual
environment and beside the libraries in an installation prefix, and the package as
cmake --install puts it; each installed copy finds its library and talks to tessik-sim."""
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
try:
    installed = importlib.metadata.version("tessik")
except importlib.metadata.PackageNotFoundError:  # not installed by pip
    installed = None
json.dump({"package": tessik.__file__, "library": _capi.library()._name,
           "version": tessik.libversion(), "package_version": tessik.__version__,
           "installed": installed, "status": status}, sys.stdout)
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


def cmake_install(prefix, *components):
    for component in components:
        run(["cmake", "--install", os.environ["TESSIK_BUILD_DIR"], "--prefix", str(prefix),
             "--component", component])


def installed_under(prefix):
    """The interpreter, environment and expected library of the one copy of the package
    installed under prefix."""
    packages = glob.glob(str(prefix / "**" / "tessik" / "__init__.py"), recursive=True)
    assert len(packages) == 1, packages
    environ = without_library_variables()
    environ["PYTHONPATH"] = os.path.dirname(os.path.dirname(packages[0]))
    return sys.executable, environ, str(prefix / "lib" / "libtessik.so.0")


def beside_the_libraries(tmp_path, source):
    prefix = tmp_path / "prefix"
    cmake_install(prefix, "libtessik0", "libkorvex1")
    run([sys.executable, *PIP, "--prefix", str(prefix), str(source)])
    return installed_under(prefix)


def by_cmake_install(tmp_path, _source):
    # The layout of the Debian package python3-tessik, under a prefix of its own.
    prefix = tmp_path / "prefix"
    cmake_install(prefix, "libtessik0", "libkorvex1", "python")
    return installed_under(prefix)


@pytest.mark.parametrize("install", [into_venv, beside_the_libraries, by_cmake_install],
                         ids=["venv with TESSIK_LIBRARY", "prefix without variables",
                              "cmake --install without variables"])
def test_pip_installs_a_package_that_finds_its_library(tmp_path, source, start_sim, install):
    python, environ, library = install(tmp_path, source)
    used = json.loads(run([python, "-c", USE, start_sim()], env=environ, cwd=tmp_path))
    assert used["package"].startswith(str(tmp_path)) and "source" not in used["package"]
    assert os.path.realpath(used["library"]) == os.path.realpath(library)
    # The package's version is the library's, in pip's metadata too.
    assert used["version"] == used["package_version"]
    assert used["installed"] == (None if install is by_cmake_install else used["version"])
    assert used["status"] == 1
