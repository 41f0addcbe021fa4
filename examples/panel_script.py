#!/usr/bin/env python3
"""Drive the unit through a running panel, with the standard library only.

    python3 panel_script.py /dev/ttyUSB0 A3 20

finds the panel that holds the device, moves attenuator A3 to 20 % and waits until it has
arrived, reads the position back, and prints the next status sample the panel's poll takes.
"""
import json
import os
import socket
import sys


def socket_for(device):
    """The panel's socket for a device: its resolved path, "/" as "-", other bytes escaped."""
    name = "tavro"
    for byte in os.path.realpath(device).encode():
        c = chr(byte)
        if c == "/":
            name += "-"
        elif c.isascii() and (c.isalnum() or c == "."):
            name += c
        else:
            name += "_%02X" % byte
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if not runtime:
        runtime = os.path.join(os.environ.get("TMPDIR", "/tmp"), "tavro-%d" % os.getuid())
    return os.path.join(runtime, name + ".sock")


class Panel:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.lines = self.sock.makefile("r", encoding="utf-8")
        self.hello = self.next_message()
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


def main():
    device, module, value = sys.argv[1:4]
    panel = Panel(socket_for(device))
    print("panel pid %d holds COM%d" % (panel.hello["pid"], panel.hello["port"]))
    result = panel.call("set", module=module, value=value, wait=True, timeoutMs=30000)
    print("\n".join(result["text"]))
    print(panel.call("get", module=module)["text"][0])
    panel.call("subscribe")
    sample = panel.next_event()
    for line in sample.get("lines", []):
        print(sample["time"], line["module"], line.get("bits", "no reply"))


if __name__ == "__main__":
    try:
        main()
    except (OSError, RuntimeError) as e:
        sys.exit("panel_script: %s" % e)
