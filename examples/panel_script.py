#!/usr/bin/env python3
"""Drive the unit through a running panel, with the standard library only.

    python3 panel_script.py /dev/ttyUSB0 A3 20
    python3 panel_script.py rfc2217://lab-pi.example:4001 A3 20
    python3 panel_script.py 2 A3 20

finds the panel that holds the device (a device path, a network port's address, or a port
number), moves attenuator A3 to 20 % and waits until it has arrived, reads the position back,
and prints the next status sample the panel's poll takes.
"""
import argparse
import glob
import json
import os
import socket
import sys


def socket_directory():
    """Where panels serve: $XDG_RUNTIME_DIR, else the private ${TMPDIR:-/tmp}/tavro-<uid>."""
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime and os.path.isabs(runtime) and os.path.isdir(runtime):
        return os.path.normpath(runtime)
    temp = os.environ.get("TMPDIR")
    if not temp or not os.path.isabs(temp):
        temp = "/tmp"
    return os.path.join(os.path.normpath(temp), "tavro-%d" % os.getuid())


def resolved(device):
    """The device's resolved path; a network address (or a path that does not resolve) as given."""
    try:
        return os.path.realpath(device, strict=True)
    except OSError:
        return device


def socket_name(device):
    """The panel's socket for a device: its resolved path, "/" as "-", other bytes escaped."""
    name = "tavro"
    for byte in resolved(device).encode():
        c = chr(byte)
        if c == "/":
            name += "-"
        elif c.isascii() and (c.isalnum() or c == "."):
            name += c
        else:
            name += "_%02X" % byte
    return name + ".sock"


class Panel:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.settimeout(10)
            self.sock.connect(path)
            self.lines = self.sock.makefile("r", encoding="utf-8")
            self.hello = self.next_message()
            self.sock.settimeout(None)
        except BaseException:
            self.sock.close()
            raise
        if self.hello.get("version") != 1:
            raise RuntimeError("unexpected greeting: %r" % self.hello)
        self.next_id = 0
        self.events = []

    def next_message(self):
        line = self.lines.readline()
        if not line:
            raise ConnectionError("the panel closed the connection")
        return json.loads(line)

    def call(self, verb, **fields):
        """Sends one request and returns its result; raises on an error reply."""
        self.next_id += 1
        request = dict(fields, id=self.next_id, verb=verb)
        self.sock.sendall((json.dumps(request) + "\n").encode())
        while True:
            message = self.next_message()
            if "event" in message:
                self.events.append(message)
            elif message.get("id") == self.next_id:
                break
        if "error" in message:
            error = message["error"]
            raise RuntimeError("%s (exit class %d)" % (error["message"], error["code"]))
        return message["result"]

    def next_event(self):
        while not self.events:
            message = self.next_message()
            if "event" in message:
                self.events.append(message)
        return self.events.pop(0)


def find_panel(target):
    """The panel serving `target` (a device path, an address, "COM2" or "2"), found by its socket's
    name or else by the greetings of every socket where panels serve."""
    directory = socket_directory()
    try:
        return Panel(os.path.join(directory, socket_name(target)))
    except (OSError, ValueError):
        pass
    number = target[3:] if target.upper().startswith("COM") else target
    for path in sorted(glob.glob(os.path.join(directory, "tavro*.sock"))):
        try:
            panel = Panel(path)
        except (OSError, ValueError, RuntimeError):
            continue
        hello = panel.hello
        if hello.get("device") in (target, resolved(target)) or str(hello.get("port")) == number:
            return panel
        panel.sock.close()
    raise LookupError(
        "no panel serves %s (looked in %s): start the panel on it; "
        "'tavro-ctl panels' lists the panels that serve" % (target, directory)
    )


def main():
    parser = argparse.ArgumentParser(
        description="Move an attenuator through the running panel that holds the unit, wait "
        "until it has arrived, read it back and print the next status sample."
    )
    parser.add_argument("device", help="the panel's device (/dev/ttyUSB0), address "
                        "(rfc2217://HOST:PORT, tcp://HOST:PORT) or port number (2, COM2)")
    parser.add_argument("module", help="the attenuator: AT, A0-A5 or LA")
    parser.add_argument("value", help="the position in percent")
    args = parser.parse_args()

    panel = find_panel(args.device)
    print("panel pid %d holds COM%d" % (panel.hello["pid"], panel.hello["port"]))
    result = panel.call("set", module=args.module, value=args.value, wait=True, timeoutMs=30000)
    print("\n".join(result["text"]))
    print(panel.call("get", module=args.module)["text"][0])
    panel.call("subscribe")
    sample = panel.next_event()
    for line in sample.get("lines", []):
        print(sample["time"], line["module"], line.get("bits", "no reply"))


if __name__ == "__main__":
    try:
        main()
    except (OSError, RuntimeError, LookupError) as e:
        sys.exit("panel_script: %s" % e)
