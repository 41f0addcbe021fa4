"""Where a panel serves its unit: the socket directory, the socket's name and the port table.

These follow the panel's and tavro-ctl's rules, so that a script finds the panel that holds
the very device tavro-ctl would open for the same port.
"""

from __future__ import annotations

import os
import stat

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Mapping

FIRST_PORT = 1
LAST_PORT = 100

# The default port table: port numbers to device files, where nothing else maps them.
_RANGES = ((1, 32, "/dev/ttyS"), (33, 64, "/dev/ttyUSB"), (65, 96, "/dev/ttyACM"),
           (97, 100, "/dev/rfcomm"))
_HOST = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._")
_IPV6 = frozenset("abcdefABCDEF0123456789:.")
_KEPT = frozenset(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.")


def directory(environ: Mapping[str, str]) -> tuple[str | None, str]:
    """The directory the sockets live in, and a reason when there is none to use.

    ``$XDG_RUNTIME_DIR`` when it is an absolute path to a directory, else the private
    directory ``${TMPDIR:-/tmp}/tavro-<uid>``, which a client never creates and uses only
    when it is a directory (not a link) of this user that nobody else may enter.
    """
    runtime = environ.get("XDG_RUNTIME_DIR", "")
    if runtime and os.path.isabs(runtime) and os.path.isdir(runtime):
        return os.path.normpath(runtime), ""
    temp = environ.get("TMPDIR", "")
    if not temp or not os.path.isabs(temp):
        temp = "/tmp"
    fallback = os.path.join(os.path.normpath(temp), "tavro-%d" % os.getuid())
    try:
        st = os.lstat(fallback)
    except FileNotFoundError:
        return None, "%s does not exist (and XDG_RUNTIME_DIR is not set)" % fallback
    except OSError as e:
        return None, "%s cannot be read: %s" % (fallback, e.strerror)
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o077:
        return None, ("%s is not a private directory of this user, so no socket in it is "
                      "used" % fallback)
    return fallback, ""


def socket_name(resolved_device: str) -> str:
    """The socket's file name for a device's resolved path.

    ``/`` becomes ``-``; letters, digits and ``.`` stay; every other byte is ``_`` and two
    upper-case hexadecimal digits: ``/dev/ttyUSB0`` -> ``tavro-dev-ttyUSB0.sock``.
    """
    name = ["tavro"]
    for byte in os.fsencode(resolved_device):
        if byte == 0x2F:
            name.append("-")
        elif byte in _KEPT:
            name.append(chr(byte))
        else:
            name.append("_%02X" % byte)
    return "".join(name) + ".sock"


def socket_path(folder: str, device: str) -> str:
    """The socket of the panel that holds ``device`` (symlinks resolved where they resolve)."""
    try:
        os.stat(device)
    except (OSError, ValueError):
        resolved = device
    else:
        resolved = os.path.realpath(device)
    return os.path.join(folder, socket_name(resolved))


def network_address(text: str) -> str | None:
    """``rfc2217://HOST:PORT`` or ``tcp://HOST:PORT`` written as the panel writes it.

    None for text that names no scheme (a device path); ValueError for an unknown scheme,
    a malformed host or a port outside 1..65535.
    """
    scheme, sep, rest = text.partition("://")
    if not sep:
        return None
    if scheme not in ("rfc2217", "tcp"):
        raise ValueError("not an address: %r (rfc2217://HOST:PORT or tcp://HOST:PORT)" % text)
    if rest.startswith("["):
        close = rest.find("]")
        host = rest[1:close] if close > 0 else ""
        digits = rest[close + 2:] if close > 0 and rest[close + 1:close + 2] == ":" else ""
        good = bool(host) and ":" in host and set(host) <= _IPV6
        shown = "[%s]" % host
    else:
        host, _, digits = rest.rpartition(":")
        good = bool(host) and host[0] not in "-." and set(host) <= _HOST
        shown = host
    if not good or not digits.isascii() or not digits.isdigit() or not 1 <= int(digits) <= 65535:
        raise ValueError("not an address: %r (rfc2217://HOST:PORT or tcp://HOST:PORT)" % text)
    return "%s://%s:%d" % (scheme, shown, int(digits))


def settings_file(environ: Mapping[str, str]) -> str:
    """The panel's settings file, whose group ``[Ports]`` maps port numbers to addresses."""
    base = environ.get("XDG_CONFIG_HOME", "")
    if not base:
        base = os.path.join(environ.get("HOME") or os.path.expanduser("~"), ".config")
    return os.path.join(base, "Tavro", "TavroModuleApp.conf")


def mapped_ports(path: str) -> dict[int, str]:
    """The ``[Ports]`` group of a settings file: port number to address text.

    Only a regular file is read (never a FIFO or a device); entries that are not a port
    number with an address are left out, as the panel leaves them out.
    """
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return {}
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return {}
        text = f.read(1 << 20).decode("utf-8", "replace")
    ports: dict[int, str] = {}
    group = ""
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line[0] in ";#":
            continue
        if line.startswith("[") and line.endswith("]"):
            group = line[1:-1].strip()
            continue
        key, sep, value = line.partition("=")
        if group != "Ports" or not sep:
            continue
        key, value = key.strip(), value.strip()
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = value[1:-1].strip()
        if not key.isascii() or not key.isdigit() or not FIRST_PORT <= int(key) <= LAST_PORT:
            continue
        try:
            network_address(value)
        except ValueError:
            continue
        if value:
            ports[int(key)] = value
    return ports


def device_of_port(port: int, environ: Mapping[str, str]) -> str:
    """The device (or address) of a port number, as the panel's port table has it."""
    mapped = mapped_ports(settings_file(environ)).get(port)
    if mapped:
        return mapped
    port_dir = environ.get("TAVRO_PORT_DIR", "")
    if port_dir:
        return "%s/COM%d" % (port_dir, port)
    for first, last, prefix in _RANGES:
        if first <= port <= last:
            return "%s%d" % (prefix, port - first)
    raise ValueError("no port %d: ports are %d to %d" % (port, FIRST_PORT, LAST_PORT))
