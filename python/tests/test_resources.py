"""tessik.list_resources: serial ports from a fake sysfs tree, the devices of servers
through a stand-in bridge library, and a real server inside a network namespace."""
import json
import logging
import os
import re
import subprocess
import sys

import pytest

import tessik
from tessik import resources

REPOSITORY = os.path.join(os.path.dirname(__file__), "..", "..")
RUN_IN_NETNS = os.path.join(REPOSITORY, "tests", "netns", "run-in-netns.sh")
SKIPPED = 77  # run-in-netns.sh: no namespace can be made here
KIT_LINE = re.compile(r"^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ", re.MULTILINE)


def write(path, text=""):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def link(path, target):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.symlink_to(target)


@pytest.fixture
def machine(tmp_path):
    """The machine of tessikctl's ports test: ttyUSB0 behind a USB adapter, ttyACM0 with
    no device file, the UART ttyS1, ttyS0 a serial_core port without a UART (type 0),
    tty0 a virtual terminal (no device), ttyX9 whose device link leads out of the tree,
    and a port whose type attribute is oversized binary."""
    sys_root, dev_root = tmp_path / "sys", tmp_path / "dev"
    usb = sys_root / "devices/pci0000:00/usb1/1-2"
    write(usb / "idVendor", "0403\n")
    (usb / "1-2:1.0/ttyUSB0").mkdir(parents=True)
    link(sys_root / "class/tty/ttyUSB0/device", usb / "1-2:1.0/ttyUSB0")
    write(dev_root / "ttyUSB0")
    (sys_root / "devices/usb2/2-1:1.0").mkdir(parents=True)
    link(sys_root / "class/tty/ttyACM0/device", sys_root / "devices/usb2/2-1:1.0")
    uart = sys_root / "devices/platform/serial8250/tty/ttyS1"
    uart.mkdir(parents=True)
    link(sys_root / "class/tty/ttyS1/device", uart)
    write(sys_root / "class/tty/ttyS1/type", "4\n")
    write(dev_root / "ttyS1")
    link(sys_root / "class/tty/ttyS0/device", uart)
    write(sys_root / "class/tty/ttyS0/type", "0\n")
    write(sys_root / "class/tty/tty0/dev", "4:0\n")
    link(sys_root / "class/tty/ttyX9/device", "/")
    link(sys_root / "class/tty/ttyZ1/device", uart)
    (sys_root / "class/tty/ttyZ1/type").write_bytes(b"0" * 5000)
    return str(sys_root), str(dev_root)


def test_serial_ports_are_the_ttys_with_a_device(machine):
    sys_root, dev_root = machine
    assert resources.serial_port_uris(sys_root, dev_root) == [
        f"com://{dev_root}/{name}" for name in ("ttyACM0", "ttyS1", "ttyUSB0", "ttyX9",
                                                "ttyZ1")]


def test_serial_ports_are_those_tessikctl_lists(machine):
    sys_root, dev_root = machine
    listed = subprocess.run([os.environ["TESSIKCTL"], "ports", "--json"], capture_output=True,
                            text=True, timeout=30, check=True,
                            env=dict(os.environ, TESSIKCTL_SYSFS_ROOT=sys_root,
                                     TESSIKCTL_DEV_ROOT=dev_root))
    assert [port["Uri"] for port in json.loads(listed.stdout)] == \
        resources.serial_port_uris(sys_root, dev_root)


def test_a_machine_without_ttys_has_no_serial_ports(tmp_path):
    assert resources.serial_port_uris(str(tmp_path / "none"), str(tmp_path)) == []


def test_servers_are_asked_in_turn_and_failures_left_out(stand_in, caplog):
    caplog.set_level(logging.WARNING, logger="tessik")
    uris = tessik.list_resources(hosts=["127.0.0.2", "127.0.0.1", "127.0.0.3", "127.0.0.1"],
                                 broadcast=True, serial=False)
    assert uris == ["ovra://127.0.0.1/000000000000000000000001",
                    "ovra://127.0.0.1/0000000000000000000004D2",
                    "ovra:///000000000000000000000007"]
    warnings = [record.getMessage() for record in caplog.records if record.name == "tessik"]
    assert len(warnings) == 1
    assert "KORVEX_ERR_CONNECTION (2)" in warnings[0] and "127.0.0.2" in warnings[0]
    # Every list the library handed over was given back.
    assert stand_in.stand_in_freed() == 3


@pytest.mark.parametrize("hosts, broadcast, uris", [
    ("127.0.0.1", False, ["ovra://127.0.0.1/000000000000000000000001",
                          "ovra://127.0.0.1/0000000000000000000004D2"]),
    ((), True, ["ovra:///000000000000000000000007"]),
    ((), False, []),
])
def test_hosts_and_broadcast_choose_the_servers(stand_in, hosts, broadcast, uris):
    assert resources.server_device_uris(hosts, broadcast) == uris


def test_without_hosts_the_bridge_library_is_not_needed(use_library):
    use_library("/nonexistent/libkorvex.so")
    assert tessik.list_resources(serial=False) == []
    with pytest.raises(tessik.LibraryNotFound):
        tessik.list_resources(hosts="127.0.0.1", serial=False)


def test_a_server_in_a_namespace_lists_devices_that_open_and_watch(tmp_path):
    environ = dict(os.environ, PYTHONPATH=os.path.join(REPOSITORY, "python"),
                   SESSION_DIR=str(tmp_path))
    script = os.path.join(os.path.dirname(__file__), "ovra_server_session.py")
    # A sanitizer's runtime is for the interpreter alone: the launcher's shells crash
    # with ThreadSanitizer's preloaded.
    preload = environ.pop("LD_PRELOAD", None)
    inner = ["env", f"LD_PRELOAD={preload}"] if preload else []
    done = subprocess.run([RUN_IN_NETNS, *inner, sys.executable, script], env=environ,
                          capture_output=True, text=True, timeout=120, check=False)
    if done.returncode == SKIPPED:
        pytest.skip(done.stdout.strip())
    assert done.returncode == 0, done.stdout + done.stderr
    found = json.loads(done.stdout)
    assert found["uris"] == ["ovra://127.0.0.1/000000000000000000000001",
                             "ovra://127.0.0.1/0000000000000000000004D2"]
    # The bridge library's reason reaches the failures of both libraries.
    assert "Catch exception at quorl connect, addr: 198.18.0.1" in found["open_unreachable"]
    code, name, cause = found["unreachable"]
    assert (code, name) == (10, "KORVEX_ERR_CONNECTION_SETTING") and "198.18.0.1" in cause
    assert found["identity"] == "TESSIK-SIM"
    assert found["samples"] == 3 and found["errors"] == []
    # A server gone during a watch ends it; a server that refuses this side's key says so.
    kind, lost, cause = found["lost"]
    assert (kind, lost) == ("NoDevice", True) and "bridge code" in cause
    assert "did not accept user" in found["refused"], found["refused"]
    # The bridge library's kit lines went to Python logging, none to standard error.
    assert found["bridge_lines"], found
    assert not KIT_LINE.search(done.stderr), done.stderr
