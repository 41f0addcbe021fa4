#!/usr/bin/env python3
"""Clients of the panel's script socket for the end-to-end tests (standard library only).

    script_clients.py socket-for DEVICE       the socket a panel holding DEVICE serves on
    script_clients.py greeting SOCKET         the greeting, as one JSON line
    script_clients.py serves SOCKET           a query is answered and two polls are published
    script_clients.py garbage SOCKET          malformed lines: an error each, the connection stays
    script_clients.py long-line SOCKET        a 10 MB line: answered as too long, skipped
    script_clients.py limits SOCKET           values outside the controls' limits are refused
    script_clients.py half-close SOCKET       requests, then the end of sending: every reply comes
    script_clients.py crowd SOCKET N          N connections at once: the bound holds, polls go on
    script_clients.py stalled SOCKET          a subscriber that never reads is dropped
    script_clients.py other-user SOCKET       a client of user 65534 is refused (needs root)

Every command exits 0 when the panel behaved as it should, 1 with a line on stderr when it did
not, and 77 when it cannot be tried here. Every wait is bounded (tens of seconds).
"""
import json
import os
import resource
import select
import socket
import sys
import threading
import time

BOUND = 60.0  # seconds any single wait may take
EVENT_BOUND = 30.0  # seconds for two polls of a panel that polls once a second


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def socket_for(device):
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


class Client:
    """One connection; messages are read line by line with a bound on every wait."""

    def __init__(self, path, greet=True):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(BOUND)
        # A full backlog refuses at once (EAGAIN) instead of blocking: try again, bounded.
        deadline = time.monotonic() + BOUND
        while True:
            try:
                self.sock.connect(path)
                break
            except BlockingIOError:
                check(time.monotonic() < deadline, "the panel accepts no connection")
                time.sleep(0.01)
        self.buffer = b""
        self.events = []
        self.hello = self.message() if greet else None
        if greet:
            check(self.hello is not None and self.hello.get("hello") == "tavro-panel",
                  "no greeting: %r" % (self.hello,))

    def line(self, timeout=BOUND):
        """The next line, or None at the end of the connection."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            check(left > 0, "no line within %.0f s" % timeout)
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def message(self, timeout=BOUND):
        line = self.line(timeout)
        return None if line is None else json.loads(line)

    def send(self, data):
        self.sock.settimeout(BOUND)
        self.sock.sendall(data)

    def request(self, request):
        self.send(json.dumps(request).encode() + b"\n")

    def reply(self, rid, timeout=BOUND):
        """The reply to request `rid`; status events on the way are kept."""
        while True:
            m = self.message(timeout)
            check(m is not None, "the panel closed the connection before replying to %r" % rid)
            if "event" in m:
                self.events.append(m)
            elif m.get("id") == rid:
                return m

    def ask(self, request):
        self.request(request)
        return self.reply(request["id"])

    def next_event(self, timeout=EVENT_BOUND):
        deadline = time.monotonic() + timeout
        while not self.events:
            m = self.message(max(0.1, deadline - time.monotonic()))
            check(m is not None, "the panel closed the connection while events were awaited")
            if "event" in m:
                self.events.append(m)
        return self.events.pop(0)

    def close(self):
        self.sock.close()


def expect_get(client, rid=1000):
    r = client.ask({"id": rid, "verb": "get", "module": "A2"})
    check(r.get("result", {}).get("text") == ["A2 45.5"], "get A2 answered %r" % r)


def expect_polls(client, count=2):
    """`count` status events of the panel's poll, each with the modules' status objects."""
    r = client.ask({"id": "sub", "verb": "subscribe"})
    check("result" in r, "subscribe answered %r" % r)
    times = []
    for _ in range(count):
        e = client.next_event()
        check(e.get("event") == "status" and e.get("lines"), "not a status event: %r" % e)
        times.append(e.get("time"))
    check(len(set(times)) == count, "the same poll twice: %r" % times)


def serves(path):
    c = Client(path)
    expect_get(c)
    expect_polls(c)
    c.close()


def garbage(path):
    c = Client(path)
    bad = [b"\x00\xff\xfe\x01garbage", b"{\"id\":1,\"verb\":", b"[1,2,3]", b"\"just text\"",
           b"{\"id\":2,\"verb\":\"fly\"}", b"{\"id\":3,\"verb\":\"set\",\"module\":\"A3\"}",
           b"{\"id\":4,\"verb\":\"set\",\"module\":\"A3\",\"value\":\"1e999\"}"]
    c.send(b"\n".join(bad) + b"\n")
    for line in bad:
        m = c.message()
        check(m is not None, "the panel closed the connection after %r" % line)
        check(m.get("error", {}).get("code") == 2, "%r answered %r" % (line, m))
    expect_get(c)
    c.close()


def long_line(path):
    c = Client(path)
    chunk = b"x" * (1 << 20)
    c.send(b"{\"id\":1,\"verb\":\"get\",\"module\":\"A2\",\"pad\":\"")
    for _ in range(10):
        c.send(chunk)
    c.send(b"\"}\n")
    m = c.message()
    check(m is not None, "the panel closed the connection after a 10 MB line")
    check(m.get("error", {}).get("code") == 2 and "longer" in m["error"].get("message", ""),
          "a 10 MB line answered %r" % m)
    expect_get(c)
    c.close()


def limits(path):
    """Every value a control could not send is refused as a bad request, moving nothing; the
    caller checks the panel's debug log for the commands."""
    c = Client(path)
    outside = [("A3", None, 150), ("A3", None, "-0.5"), ("AT", None, "100.01"),
               ("LA", None, "nan"), ("A3", None, "inf"), ("RP", None, -90.5),
               ("FW", None, 9), ("FW", None, "2.5"), ("TL", None, 0), ("MC", "illum1", 5000),
               ("MC", "illum2", -1), ("SL", "theta", 451), ("SL", "size", "3000,100")]
    for rid, (module, field, value) in enumerate(outside):
        request = {"id": rid, "verb": "set", "module": module, "value": value}
        if field:
            request["field"] = field
        for wait in (False, True):
            request["wait"] = wait
            r = c.ask(request)
            check(r.get("error", {}).get("code") == 2, "%r answered %r" % (request, r))
            check("lines" not in r["error"], "%r was sent: %r" % (request, r))
    # The same settings as raw commands, as the panel's terminal would send them.
    raw = [";A3:AP 150", ";a3:ap 150", ";A3:AP?;A3:AP 150", ";A3:AP -0.5", ";AT:AP 100.01",
           ";LA:AT:AP nan", ";RP:PA -90.5", ";FW:FP 9", ";TL:WL 0", ";MC:IL 0,5000",
           ";MC:IL 1,-1", ";SL:SA 451", ";SL:SP 3000,100"]
    for rid, command in enumerate(raw, start=100):
        r = c.ask({"id": rid, "verb": "send", "command": command})
        check(r.get("error", {}).get("code") == 2, "send %r answered %r" % (command, r))
        check("lines" not in r["error"], "%r was sent: %r" % (command, r))
    expect_get(c)
    c.close()


def half_close(path):
    """Requests, then the end of the client's sending side (as `printf ... | socat` does): the
    reply to each, and then the end of the connection."""
    c = Client(path)
    requests = [{"id": 1, "verb": "set", "module": "A3", "value": 55},
                {"id": 2, "verb": "get", "module": "A2"},
                {"id": 3, "verb": "status", "modules": ["A2"]}]
    c.send(b"".join(json.dumps(r).encode() + b"\n" for r in requests))
    c.sock.shutdown(socket.SHUT_WR)
    replies = {}
    while True:
        m = c.message()
        if m is None:
            break
        if "id" in m:
            replies[m["id"]] = m
    check(sorted(replies) == [1, 2, 3], "replies to %r only" % sorted(replies))
    for rid, m in replies.items():
        check("result" in m, "request %d answered %r" % (rid, m))
    check(replies[2]["result"]["text"] == ["A2 45.5"], "get A2 answered %r" % replies[2])
    c.close()


def crowd(path, n):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, n + 64)), hard))
    watcher = Client(path)
    expect_polls(watcher, 1)
    clients = []
    for _ in range(n):
        clients.append(Client(path, greet=False))
    greeted = refused = 0
    for c in clients:
        m = c.message()
        check(m is not None, "a connection was closed without a word")
        if m.get("hello") == "tavro-panel":
            greeted += 1
        else:
            check(m.get("error", {}).get("code") == 6 and "too many" in m["error"]["message"],
                  "a connection beyond the bound was told %r" % m)
            check(c.line() is None, "a refused connection stayed open")
            refused += 1
            c.close()
    print("greeted %d, refused %d" % (greeted, refused))
    check(greeted + 1 == 16, "%d clients served at once, not 16" % (greeted + 1))
    # The panel polls on while it is full, and serves the clients it holds.
    watcher.events.clear()
    expect_polls(watcher, 2)
    expect_get(watcher)
    served = [c for c in clients if c.sock.fileno() >= 0]
    expect_get(served[-1])
    for c in served:
        c.close()
    watcher.close()


def stalled(path):
    reader = Client(path)
    expect_polls(reader, 1)
    stuck = Client(path)
    check("result" in stuck.ask({"id": 1, "verb": "subscribe"}), "subscribe refused")
    # From here on `stuck` never reads; it asks for the module table until the panel drops it.
    stuck.sock.setblocking(False)
    request = b"{\"id\":2,\"verb\":\"modules\"}\n" * 64
    sent = 0
    pending = b""
    dropped = False
    lock = threading.Lock()
    events = []

    def read_events():
        try:
            while not stop.is_set():
                e = reader.next_event(EVENT_BOUND)
                with lock:
                    events.append(e)
        except Exception as e:  # noqa: BLE001 - reported through `events`
            with lock:
                events.append(e)

    stop = threading.Event()
    t = threading.Thread(target=read_events, daemon=True)
    t.start()
    deadline = time.monotonic() + 3 * BOUND
    while time.monotonic() < deadline:
        ready = select.poll()
        ready.register(stuck.sock, select.POLLOUT | select.POLLHUP | select.POLLERR)
        flags = ready.poll(100)
        if flags and flags[0][1] & (select.POLLHUP | select.POLLERR):
            dropped = True
            break
        if flags and flags[0][1] & select.POLLOUT:
            if not pending:
                pending = request
            try:
                n = stuck.sock.send(pending)
                pending = pending[n:]
                sent += n
            except BlockingIOError:
                pass
            except (BrokenPipeError, ConnectionResetError):
                dropped = True
                break
    check(dropped, "a client that never reads was kept after %d bytes of requests" % sent)
    print("dropped after %d bytes of requests" % sent)
    stuck.close()
    # The reader went on getting polls: two more after the drop.
    with lock:
        before = len(events)
    end = time.monotonic() + EVENT_BOUND
    while time.monotonic() < end:
        with lock:
            if len(events) >= before + 2:
                break
        time.sleep(0.05)
    stop.set()
    with lock:
        failures = [e for e in events if isinstance(e, Exception)]
        check(not failures, "the reader lost its events: %s" % (failures[:1],))
        check(len(events) >= before + 2, "the panel stopped publishing its polls")
    t.join(EVENT_BOUND + BOUND)
    serves(path)


def other_user(path):
    if os.geteuid() != 0:
        print("SKIP: needs root to act as another user")
        return 77

    def attempt():
        # 'c': could not connect, 'e': connected and closed without a word, 'w': got a word,
        # 'x': could not become user 65534.
        r, w = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(r)
            verdict = b"x"
            try:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
                verdict = b"c"
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(BOUND)
                s.connect(path)
                try:
                    verdict = b"w" if s.recv(64) else b"e"
                except ConnectionResetError:
                    verdict = b"e"
            except OSError:
                pass
            os.write(w, verdict)
            os._exit(0)
        os.close(w)
        verdict = os.read(r, 1)
        os.close(r)
        os.waitpid(child, 0)
        return verdict.decode() or "?"

    check(attempt() == "c", "another user could connect through the socket's mode")
    # Open the way through every directory and the file itself: the panel's own check remains.
    opened = []
    d = os.path.dirname(path)
    while d not in ("/", ""):
        mode = os.stat(d).st_mode & 0o7777
        if mode & 0o011 != 0o011:
            opened.append((d, mode))
            os.chmod(d, mode | 0o011)
        d = os.path.dirname(d)
    file_mode = os.stat(path).st_mode & 0o7777
    os.chmod(path, 0o666)
    try:
        verdict = attempt()
    finally:
        os.chmod(path, file_mode)
        for d, mode in opened:
            os.chmod(d, mode)
    if verdict == "x":
        print("SKIP: could not become user 65534 in a child")
        return 77
    check(verdict == "e", "another user was not refused without a word (%s)" % verdict)
    serves(path)
    return 0


def main():
    command, argument = sys.argv[1], sys.argv[2]
    try:
        if command == "socket-for":
            print(socket_for(argument))
        elif command == "greeting":
            c = Client(argument)
            print(json.dumps(c.hello, sort_keys=True))
            c.close()
        elif command == "serves":
            serves(argument)
        elif command == "garbage":
            garbage(argument)
        elif command == "long-line":
            long_line(argument)
        elif command == "limits":
            limits(argument)
        elif command == "half-close":
            half_close(argument)
        elif command == "crowd":
            crowd(argument, int(sys.argv[3]))
        elif command == "stalled":
            stalled(argument)
        elif command == "other-user":
            return other_user(argument)
        else:
            print("unknown command %s" % command, file=sys.stderr)
            return 2
    except (Failure, OSError, ValueError) as e:
        print("%s: %s" % (command, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
