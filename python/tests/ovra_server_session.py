"""Run by test_resources.py inside a network namespace of its own: asks a host that no
route leads to; starts ovra-server with two simulated instruments and lists, opens and
watches them through the package; stops a server during a watch; opens a device of a
server that does not know this side's user. Prints what it found as JSON. Every server
it starts is stopped whatever happens."""
import contextlib
import json
import logging
import os
import selectors
import subprocess
import sys
import time

import tessik

READY = "ovra-server: ready on port "


@contextlib.contextmanager
def running_server(*args):
    server = subprocess.Popen([os.environ["OVRA_SERVER"], *args], stdout=subprocess.PIPE,
                              text=True)
    try:
        deadline = time.monotonic() + 10
        with selectors.DefaultSelector() as selector:
            selector.register(server.stdout, selectors.EVENT_READ)
            while time.monotonic() < deadline and selector.select(deadline - time.monotonic()):
                line = server.stdout.readline()
                if not line or line.startswith(READY):
                    break
        yield server
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        server.stdout.close()


class Kept(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


def unreachable(found):
    # No route leads there: only loopback is up in the namespace. The open comes first,
    # so the bridge library is the one the device library loaded.
    try:
        tessik.Device("ovra://198.18.0.1/000000000000000000000001")
    except tessik.DeviceError as error:
        found["open_unreachable"] = error.cause
    try:
        tessik.korvex.enumerate("198.18.0.1")
    except tessik.KorvexError as error:
        found["unreachable"] = [error.code, error.name, error.cause]


def listed_opened_watched(found):
    with running_server("--simulate", "1", "--simulate", "4D2"):
        found["uris"] = tessik.list_resources(hosts=["127.0.0.1"], serial=False)
        with tessik.Device(found["uris"][1]) as device:
            found["identity"] = device.get_identity_information().Text1.decode()
            samples = list(device.watch(["get_status", ("get_adc_offset", 1, 3)], 0.05,
                                        count=3))
    found["samples"] = len(samples)
    found["errors"] = [str(error) for sample in samples for error in sample.errors.values()]


def lost_during_watch(found):
    with running_server("--simulate", "1") as server:
        device = tessik.Device("ovra://127.0.0.1/1")
        samples = device.watch("get_status", 0.05)
        next(samples)
        server.terminate()
        server.wait(timeout=10)
        try:
            for _ in range(20):
                next(samples)
        except tessik.TessikError as error:
            found["lost"] = [type(error).__name__, error.lost, error.cause]
        with contextlib.suppress(tessik.TessikError):
            device.close()


def refused_key(found):
    # The server knows one user of its own, not this side's built-in one.
    keys = os.path.join(os.environ["SESSION_DIR"], "server-keys.db")
    for command in (["create", keys], ["add", "--master", keys, "server"]):
        subprocess.run([os.environ["QUORL_KEYS"], *command], check=True, capture_output=True,
                       timeout=30)
    with running_server("--simulate", "1", "--keys", keys):
        try:
            tessik.Device("ovra://127.0.0.1/1")
        except tessik.DeviceError as error:
            found["refused"] = error.cause


def main():
    kept = Kept()
    logging.getLogger("tessik.korvex").addHandler(kept)
    found = {}
    unreachable(found)
    listed_opened_watched(found)
    lost_during_watch(found)
    refused_key(found)
    found["bridge_lines"] = kept.lines
    json.dump(found, sys.stdout)


if __name__ == "__main__":
    main()
