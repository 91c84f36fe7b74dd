"""Fixtures: tessik-sim processes on loopback UDP, found through TESSIK_SIM; the package
itself loads the library through TESSIK_LIBRARY.

scripts/test-python.sh sets the variables for the preset it runs; without them (python3
-m pytest python) they name the build tree TESSIK_BUILD_DIR, or else build/default."""
import ctypes
import os
import selectors
import shutil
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
    "TESSIKCTL": "tools/tessikctl/tessikctl",
    "QUORL_KEYS": "tools/quorl-keys/quorl-keys",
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
    """start_sim("--fault", "gaof=errv") gives the URI of a fresh simulator;
    start_sim.stop(uri) stops it early."""
    binary = os.environ["TESSIK_SIM"]
    sims = {}

    def start(*args):
        sim = Sim(binary, args)
        sims[sim.uri] = sim
        return sim.uri

    def stop(uri):
        sims.pop(uri).stop()

    start.stop = stop
    yield start
    for sim in sims.values():
        sim.stop()


@pytest.fixture
def device(start_sim):
    import tessik
    with tessik.Device(start_sim()) as opened:
        yield opened


# A stand-in for libkorvex's enumeration: servers at 127.0.0.1 (two devices), 127.0.0.2
# (cannot be reached), others (no devices) and one found by broadcast.
STAND_IN = r"""
#include <stdlib.h>
#include <string.h>
static int freed;
static const char list[] =
    "ovra://127.0.0.1/000000000000000000000001\0ovra://127.0.0.1/0000000000000000000004D2\0";
unsigned int korvex_enumerate_adapter_devices(const char* addr, const char* adapter,
                                              char** result, unsigned int* count) {
    *result = NULL;
    *count = 0;
    if (adapter != NULL) return strcmp(adapter, "127.0.0.9") == 0 ? 65000u : 1u;
    if (strcmp(addr, "127.0.0.2") == 0) return 2;
    if (addr[0] == '\0') { /* broadcast: the one server that answered */
        static const char found[] = "ovra:///000000000000000000000007\0";
        *result = malloc(sizeof found);
        memcpy(*result, found, sizeof found);
        *count = 1;
        return 0;
    }
    if (strcmp(addr, "127.0.0.1") != 0) return 0;
    *result = malloc(sizeof list);  /* the literal's own NUL is the list's last one */
    memcpy(*result, list, sizeof list);
    *count = 2;
    return 0;
}
void korvex_free_enumerate_devices(char* result) {
    if (result != NULL) ++freed;
    free(result);
}
int stand_in_freed(void) { return freed; }
const char* korvex_get_err_expl(unsigned int code) {
    return code == 2 ? "Cannot reach the server." : NULL;
}
"""


@pytest.fixture
def use_library(monkeypatch):
    """use_library(path) makes korvex load path afresh."""
    from tessik import korvex

    def use(path):
        monkeypatch.setenv("KORVEX_LIBRARY", str(path))
        monkeypatch.setattr(korvex, "_library", None)
    yield use


@pytest.fixture
def stand_in(tmp_path, use_library):
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler for the stand-in library")
    source = tmp_path / "stand_in.c"
    source.write_text(STAND_IN)
    library = tmp_path / "libkorvex_stand_in.so"
    subprocess.run([compiler, "-shared", "-fPIC", str(source), "-o", str(library)], check=True)
    use_library(library)
    return ctypes.CDLL(str(library))
