#!/usr/bin/env python3
"""Measurements for bench/script-socket (standard library only).

    script_socket.py exchange DEVICE N   median of N direct exchanges of ";A2:AP?" on the free
                                         port, in ms
    script_socket.py socket SOCKET S     through the panel's socket: the median of one `get A2` on
                                         an open connection with the line idle, 1000 sequential
                                         gets on one connection, and the longest gap between the
                                         panel's polls over S seconds at rest and S seconds while a
                                         client sends gets back to back; one "key value" a line
"""
import datetime
import json
import os
import select
import socket
import statistics
import sys
import threading
import time
import tty

COMMAND = b";A2:AP?"


def exchange(device, n):
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    times = []
    for _ in range(n):
        start = time.perf_counter()
        os.write(fd, COMMAND + b"\r\n")
        reply = b""
        while not reply.endswith(b"\r"):
            ready, _, _ = select.select([fd], [], [], 5)
            if not ready:
                raise SystemExit("no reply to %r" % COMMAND)
            reply += os.read(fd, 256)
        times.append(time.perf_counter() - start)
    os.close(fd)
    print("exchange_ms %.4f" % (statistics.median(times) * 1000))


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(60)
        self.sock.connect(path)
        self.file = self.sock.makefile("rb")
        self.next_id = 0
        hello = json.loads(self.file.readline())
        assert hello.get("hello") == "tavro-panel", hello

    def get(self):
        self.next_id += 1
        self.sock.sendall(b'{"id":%d,"verb":"get","module":"A2"}\n' % self.next_id)
        while True:
            m = json.loads(self.file.readline())
            if m.get("id") == self.next_id:
                if m.get("result", {}).get("text") != ["A2 45.5"]:
                    raise SystemExit("get A2 answered %r" % m)
                return


def poll_gaps(path, seconds, busy):
    """The longest gap between two status events over `seconds`, in ms, from the panel's times."""
    sub = Connection(path)
    sub.sock.sendall(b'{"id":"s","verb":"subscribe"}\n')
    times = []
    stop = threading.Event()
    served = [0]

    def hammer():
        c = Connection(path)
        while not stop.is_set():
            c.get()
            served[0] += 1

    worker = threading.Thread(target=hammer, daemon=True) if busy else None
    if worker:
        worker.start()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        m = json.loads(sub.file.readline())
        if m.get("event") == "status":
            times.append(datetime.datetime.fromisoformat(m["time"]))
    stop.set()
    if worker:
        worker.join(60)
    gaps = [(b - a).total_seconds() * 1000 for a, b in zip(times, times[1:])]
    if not gaps:
        raise SystemExit("fewer than two polls in %d s" % seconds)
    return max(gaps), len(times), served[0]


def through_socket(path, seconds):
    c = Connection(path)
    for _ in range(20):
        c.get()
    times = []
    for _ in range(200):
        start = time.perf_counter()
        c.get()
        times.append(time.perf_counter() - start)
    print("socket_get_ms %.4f" % (statistics.median(times) * 1000))
    start = time.perf_counter()
    for _ in range(1000):
        c.get()
    print("gets_per_s %.0f" % (1000 / (time.perf_counter() - start)))
    gap, polls, _ = poll_gaps(path, seconds, False)
    print("rest_gap_ms %.1f" % gap)
    print("rest_polls %d" % polls)
    gap, polls, served = poll_gaps(path, seconds, True)
    print("busy_gap_ms %.1f" % gap)
    print("busy_polls %d" % polls)
    print("busy_gets %d" % served)


if __name__ == "__main__":
    if sys.argv[1] == "exchange":
        exchange(sys.argv[2], int(sys.argv[3]))
    else:
        through_socket(sys.argv[2], int(sys.argv[3]))
