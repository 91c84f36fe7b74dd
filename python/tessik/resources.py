"""The instruments one could open: local serial ports as com: URIs and the devices of
network device servers as ovra: URIs."""
import logging
import os

from . import korvex
from .errors import KorvexError

logger = logging.getLogger("tessik")

# A sysfs attribute is one short line; a longer or binary one is cut, never trusted.
_LONGEST_ATTRIBUTE = 128


def _attribute(path):
    try:
        with open(path, "rb") as file:
            data = file.read(_LONGEST_ATTRIBUTE)
    except OSError:
        return None
    for end in (b"\n", b"\0"):
        data = data.split(end, 1)[0]
    return data.rstrip(b" \t\r").decode("ascii", "replace")


def serial_port_uris(sys_root="/sys", dev_root="/dev"):
    """The com: URIs of the serial ports that sysfs names, in name order, as tessikctl
    ports lists them: every tty with a device behind it, except serial_core ports
    without a UART (type 0)."""
    class_dir = os.path.join(sys_root, "class", "tty")
    try:
        names = sorted(name for name in os.listdir(class_dir) if not name.startswith("."))
    except OSError:
        return []
    uris = []
    for name in names:
        entry = os.path.join(class_dir, name)
        if not os.path.exists(os.path.join(entry, "device")):
            continue  # a virtual terminal
        if _attribute(os.path.join(entry, "type")) == "0":
            continue  # a serial_core port with no UART behind it
        uris.append("com://" + os.path.join(dev_root, name))
    return uris


def server_device_uris(hosts=(), broadcast=False):
    """The ovra: URIs that the servers at hosts offer, and with broadcast those of the
    server that a broadcast finds, each once, in that order. A server that cannot be
    asked is left out with a warning on the "tessik" logger; tessik.korvex.enumerate
    raises instead.

    This asks each server on its own, with what the bridge library offers; a discovery
    of all servers at once can take its place without changing list_resources."""
    if isinstance(hosts, str):
        hosts = [hosts]
    uris = []
    for host in [*hosts, *([""] if broadcast else [])]:
        try:
            found = korvex.enumerate(host)
        except KorvexError as error:
            logger.warning("list_resources: %s", error)
            continue
        uris.extend(uri for uri in found if uri not in uris)
    return uris


def list_resources(hosts=(), broadcast=False, serial=True):
    """The URIs of the instruments that can be opened with tessik.Device: the local
    serial ports (com:, unless serial is false), then the devices of the network device
    servers at hosts (a host or a list of them) and, with broadcast, of the server a
    broadcast finds (ovra:). Without hosts and broadcast no traffic is sent."""
    return (serial_port_uris() if serial else []) + server_device_uris(hosts, broadcast)
