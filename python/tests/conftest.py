"""Fixtures: tessik-sim processes on loopback UDP, found through TESSIK_SIM; the package
itself loads the library through TESSIK_LIBRARY."""
import os
import selectors
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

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
