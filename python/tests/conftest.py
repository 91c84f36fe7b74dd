"""Fixtures: tessik-sim processes on loopback UDP, found through TESSIK_SIM; the package
itself loads the library through TESSIK_LIBRARY.

scripts/test-python.sh sets the variables for the preset it runs; without them (python3
-m pytest python) they name the build tree TESSIK_BUILD_DIR, or else build/default."""
import os
import selectors
import subprocess
import sys
import time

import pytest

PACKAGE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, PACKAGE_DIR)

# What each variable names inside a build tree.
BUILD_PATHS = {
    "TESSIK_LIBRARY": "tessik/libtessik.so",
    "KORVEX_LIBRARY": "korvex/libkorvex.so",
    "TESSIK_SIM": "tools/tessik-sim/tessik-sim",
    "TESSIK_INCLUDE_DIR": "tessik/include",
    "OVRA_SERVER": "tools/ovra-server/ovra-server",
}


def _name_the_build():
    """TESSIK_BUILD_DIR names every path; without it, variables already set stay and the
    others come from build/default."""
    named = os.environ.get("TESSIK_BUILD_DIR")
    build = os.path.abspath(named or os.path.join(PACKAGE_DIR, "..", "build", "default"))
    wanted = [name for name in BUILD_PATHS if named or not os.environ.get(name)]
    missing = [BUILD_PATHS[name] for name in wanted
               if not os.path.exists(os.path.join(build, BUILD_PATHS[name]))]
    if missing:
        raise pytest.UsageError(
            f"the build tree {build} lacks {', '.join(missing)}: run scripts/test.sh (or "
            "cmake --preset default && cmake --build --preset default) first, or set "
            "TESSIK_BUILD_DIR to a built tree")
    for name in wanted:
        os.environ[name] = os.path.join(build, BUILD_PATHS[name])
    os.environ.setdefault("TESSIK_BUILD_DIR", build)


def pytest_configure(config):  # pylint: disable=unused-argument
    _name_the_build()

READY = "tessik-sim: ready on "


class Sim:
    """One tessik-sim process serving UDP on a free loopback port."""

    def __init__(self, binary, args):
        self.process = subprocess.Popen([binary, "--udp", "127.0.0.1:0", *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        try:
            self.uri = self._ready_uri()
        except BaseException:
            self.stop()
            raise

    def _ready_uri(self):
        deadline = time.monotonic() + 10
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            while time.monotonic() < deadline:
                if not selector.select(deadline - time.monotonic()):
                    break
                line = self.process.stdout.readline()
                if not line:
                    break
                if line.startswith(READY):
                    return line[len(READY):].strip()
        raise RuntimeError(f"tessik-sim gave no ready line: {self.process.stderr.read()}")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def start_sim():
    """start_sim("--fault", "gaof=errv") gives the URI of a fresh simulator."""
    binary = os.environ.get("TESSIK_SIM")
    if not binary:
        pytest.fail("TESSIK_SIM is not set: point it at the build's tessik-sim "
                    "(scripts/test.sh does)")
    sims = []

    def start(*args):
        sims.append(Sim(binary, args))
        return sims[-1].uri

    yield start
    for sim in sims:
        sim.stop()


@pytest.fixture
def device(start_sim):
    import tessik
    with tessik.Device(start_sim()) as opened:
        yield opened
