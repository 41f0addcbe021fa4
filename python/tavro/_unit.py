"""The connection to a panel's socket and what a script does with the unit through it."""

from __future__ import annotations

import _thread
import datetime
import json
import math
import os
import socket as _socket
import stat
import time

from . import _find
from ._errors import (ModuleNotPresent, NotServed, PanelBusy, TavroError, UnitLost,
                      WaitTimedOut, error_from)

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterator
    from typing import Any, overload

PROTOCOL_VERSION = 1
# What the panel waits for a module by default when a request asks to wait (tavro-ctl's
# --timeout default).
_DEFAULT_WAIT_S = 60.0
_LONGEST_MESSAGE = 16 << 20


class _Record:
    """A plain record: its fields are its slots."""

    __slots__: tuple[str, ...] = ()

    def __repr__(self) -> str:
        fields = ", ".join("%s=%r" % (k, getattr(self, k)) for k in self.__slots__)
        return "%s(%s)" % (type(self).__name__, fields)

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return all(getattr(self, k) == getattr(other, k) for k in self.__slots__)

    def __hash__(self) -> int:
        return hash(tuple(getattr(self, k) for k in self.__slots__))


class Status(_Record):
    """One module's status word from one poll of the panel.

    ``module``: the module's address (``"A3"``). ``word``: the status word as an int, or
    None when the module did not reply. ``bits``: the captions of the bits set in it, as
    the panel's status list shows them (``("Motor Calibrated", "Motor In Posiiton")``).
    ``replied``: whether the module replied to the poll. ``time``: when the sample was
    taken, local time, as the panel stamps its polls (for ``Unit.status()``, when the
    reply came). ``kind``: the layout of the word (``"attenuator"``, ``"cube"``,
    ``"aperture"``, ...).
    """

    __slots__ = ("module", "word", "bits", "replied", "time", "kind")

    def __init__(self, module: str, word: int | None, bits: tuple[str, ...], replied: bool,
                 time: datetime.datetime | None, kind: str | None = None) -> None:
        self.module = module
        self.word = word
        self.bits = bits
        self.replied = replied
        self.time = time
        self.kind = kind

    @classmethod
    def _from_line(cls, line: dict[str, Any], when: datetime.datetime | None) -> Status:
        replied = line.get("replied") is True
        word = line.get("word") if replied else None
        bits = line.get("bits") if replied else None
        return cls(str(line.get("module", "")), word if isinstance(word, int) else None,
                   tuple(b for b in bits if isinstance(b, str)) if isinstance(bits, list) else (),
                   replied, when, line.get("kind") if isinstance(line.get("kind"), str) else None)


class Exchange(_Record):
    """A command the panel sent for a script, and what came of it.

    ``module``; ``command``: the command text as it went out (``";A3:AP 45.5"``);
    ``reply``: the unit's reply (``"OK"``). After a wait for arrival also ``arrived``
    (True, or False when the wait ended otherwise), ``elapsed`` (seconds from the
    command to the end of the wait), and the last status ``word`` with its ``bits``;
    without a wait these are None, None, None and ().
    """

    __slots__ = ("module", "command", "reply", "arrived", "elapsed", "word", "bits")

    def __init__(self, module: str, command: str, reply: str, arrived: bool | None = None,
                 elapsed: float | None = None, word: int | None = None,
                 bits: tuple[str, ...] = ()) -> None:
        self.module = module
        self.command = command
        self.reply = reply
        self.arrived = arrived
        self.elapsed = elapsed
        self.word = word
        self.bits = bits

    @classmethod
    def _from_line(cls, line: dict[str, Any]) -> Exchange:
        elapsed = line.get("elapsedMs")
        bits = line.get("bits")
        word = line.get("word")
        arrived = line.get("arrived")
        return cls(str(line.get("module", "")), str(line.get("command", "")),
                   str(line.get("reply", "")), arrived if isinstance(arrived, bool) else None,
                   elapsed / 1000.0 if isinstance(elapsed, (int, float)) else None,
                   word if isinstance(word, int) else None,
                   tuple(b for b in bits if isinstance(b, str)) if isinstance(bits, list) else ())


class Module(_Record):
    """A module the panel found on the unit.

    ``name``: its address (``"A2"``); ``identification``: its reply to the identification
    query without the tag (None for the laser system controller ``"LC"``); for
    attenuators ``variant`` (``"standard"``, or ``"cube"`` with a shutter) and
    ``positions`` (``"decimal"`` or ``"hexadecimal"``), None for the others.
    """

    __slots__ = ("name", "identification", "variant", "positions")

    def __init__(self, name: str, identification: str | None = None,
                 variant: str | None = None, positions: str | None = None) -> None:
        self.name = name
        self.identification = identification
        self.variant = variant
        self.positions = positions


class Served(_Record):
    """A panel or headless server serving a unit on this machine: its ``socket`` path,
    the ``port`` number and ``device`` (path or network address) it holds, its ``pid``."""

    __slots__ = ("socket", "port", "device", "pid")

    def __init__(self, socket: str, port: int | None, device: str | None,
                 pid: int | None) -> None:
        self.socket = socket
        self.port = port
        self.device = device
        self.pid = pid

    def _describe(self) -> str:
        return "COM%s (%s), pid %s, on %s" % (self.port, self.device, self.pid, self.socket)


class _Line:
    """One connection to a panel's socket: JSON lines both ways, every wait bounded."""

    __slots__ = ("path", "hello", "_sock", "_buffer", "_guard")

    def __init__(self, path: str, timeout: float | None) -> None:
        self.path = path
        self.hello: dict[str, Any] = {}
        self._buffer = bytearray()
        self._guard = _thread.allocate_lock()
        deadline = None if timeout is None else time.monotonic() + timeout
        sock = _socket.socket(_socket.AF_UNIX, _socket.SOCK_STREAM)
        self._sock = sock
        try:
            sock.settimeout(timeout)
            while True:
                try:
                    sock.connect(path)
                    break
                except BlockingIOError:
                    # A full backlog: the panel is alive but has not accepted yet.
                    if deadline is not None and time.monotonic() >= deadline:
                        raise PanelBusy("%s accepts no connection" % path) from None
                    time.sleep(0.01)
        except BaseException:
            sock.close()
            raise

    def close(self) -> None:
        self._sock.close()

    @property
    def closed(self) -> bool:
        return self._sock.fileno() < 0

    def enter(self, what: str) -> None:
        """Guards against two threads on one connection, whose replies would cross."""
        if self.closed:
            raise ValueError("%s is closed" % what)
        if not self._guard.acquire(False):
            raise RuntimeError("%s is in use by another thread: give each thread a connection "
                               "of its own (tavro.connect())" % what)

    def leave(self) -> None:
        self._guard.release()

    def send(self, message: dict[str, Any], deadline: float | None) -> None:
        data = json.dumps(message, separators=(",", ":")).encode() + b"\n"
        try:
            self._sock.settimeout(_left(deadline))
            self._sock.sendall(data)
        except OSError as e:
            if isinstance(e, _socket.timeout):
                raise WaitTimedOut("the panel takes no requests on %s" % self.path) from None
            self.close()
            raise UnitLost("the panel closed the connection") from None

    def receive(self, deadline: float | None) -> dict[str, Any] | None:
        """The next message (lines that are no JSON object are passed over), None when the
        panel closed the connection; socket.timeout at the deadline."""
        buffer = self._buffer
        while True:
            end = buffer.find(b"\n")
            if end >= 0:
                line = bytes(buffer[:end])
                del buffer[:end + 1]
                try:
                    message = json.loads(line)
                except ValueError:
                    continue
                if isinstance(message, dict):
                    return message
                continue
            if len(buffer) > _LONGEST_MESSAGE:
                self.close()
                raise TavroError("the panel sent a line longer than %d bytes" % _LONGEST_MESSAGE)
            try:
                self._sock.settimeout(_left(deadline))
                chunk = self._sock.recv(65536)
            except _socket.timeout:
                raise
            except OSError:
                chunk = b""  # reset by the panel, or closed here by another thread
            if not chunk:
                return None
            buffer += chunk


def _left(deadline: float | None) -> float | None:
    if deadline is None:
        return None
    left = deadline - time.monotonic()
    if left <= 0:
        raise _socket.timeout("timed out")
    return left


def _deadline(seconds: float | None) -> float | None:
    return None if seconds is None else time.monotonic() + seconds


def _open(path: str, timeout: float | None) -> _Line:
    """Connects to a socket and reads its greeting."""
    try:
        line = _Line(path, timeout)
    except (FileNotFoundError, ConnectionRefusedError, NotADirectoryError):
        raise NotServed("nothing serves on %s" % path) from None
    except OSError as e:
        raise NotServed("cannot connect to %s: %s" % (path, e.strerror or e)) from None
    try:
        hello = line.receive(_deadline(timeout))
    except _socket.timeout:
        line.close()
        raise WaitTimedOut("%s gave no greeting within %s s" % (path, timeout)) from None
    except OSError as e:
        line.close()
        raise NotServed("%s: %s" % (path, e.strerror or e)) from None
    if hello is None:
        line.close()
        raise NotServed("%s closed the connection without a greeting" % path)
    if "error" in hello:
        line.close()
        raise error_from(hello["error"])
    if not str(hello.get("hello", "")).startswith("tavro") or \
            hello.get("version") != PROTOCOL_VERSION:
        line.close()
        raise TavroError("%s speaks protocol %r version %r; this package speaks version %d"
                         % (path, hello.get("hello"), hello.get("version"), PROTOCOL_VERSION))
    line.hello = hello
    return line


def _number_text(value: object) -> str:
    if isinstance(value, bool):
        raise TypeError("a size is two numbers, not %r" % (value,))
    if isinstance(value, str):
        return value
    if hasattr(value, "__index__"):
        return str(int(value.__index__()))
    if hasattr(value, "__float__"):
        return repr(float(value))
    raise TypeError("a size is two numbers, not %r" % (value,))


def _value(value: object) -> object:
    """A value as the request carries it. The panel checks it (and names what it refused):
    a number that is not finite goes as its name, so that the panel refuses it by name."""
    if isinstance(value, str):
        return value
    if isinstance(value, (tuple, list)):
        if len(value) != 2:
            raise TypeError("a pair of values is (X, Y), not %r" % (value,))
        return ",".join(_number_text(v) for v in value)
    if isinstance(value, bool):
        raise TypeError("a value is a number or text, not %r" % (value,))
    if hasattr(value, "__index__"):
        return int(value.__index__())
    if hasattr(value, "__float__"):
        number = float(value)
        return number if math.isfinite(number) else repr(number)
    raise TypeError("a value is a number or text, not %r" % (value,))


def _wait_fields(wait: bool, timeout: float | None) -> tuple[dict[str, Any], float]:
    """The request's wait fields, and how long the panel may take to end the wait."""
    if not isinstance(wait, bool):
        raise TypeError("wait is True or False, not %r" % (wait,))
    if not wait:
        if timeout is not None:
            raise ValueError("timeout goes with wait=True")
        return {}, 0.0
    if timeout is None:
        return {"wait": True}, _DEFAULT_WAIT_S
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or \
            not math.isfinite(timeout) or timeout < 0:
        raise ValueError("timeout is a number of seconds, not %r" % (timeout,))
    ms = int(math.ceil(timeout * 1000))
    return {"wait": True, "timeoutMs": ms}, ms / 1000.0


class Unit:
    """A unit served by a running panel (or headless server), over one connection.

    Made by ``tavro.connect()``; use it in a ``with`` block, or call ``close()``.

    A Unit is used from one thread at a time: its requests and replies share one
    connection, and a second thread that calls it while a call is under way gets
    RuntimeError. Give each thread its own ``tavro.connect()``. A subscription
    (``subscribe()``) has a connection of its own, so it may be read in another thread,
    and calls on the Unit go on while it is open.

    ``port``, ``device``, ``pid`` and ``socket_path`` name what the panel holds and
    where it was reached; ``greeting`` is the panel's whole greeting. ``reply_timeout``
    (seconds, or None for no bound; set by ``connect()``, and may be changed) bounds the
    wait for the panel's answer to each request, beyond the time a wait for arrival is
    given.
    """

    def __init__(self, line: _Line, reply_timeout: float | None = 60.0) -> None:
        self._line = line
        self.reply_timeout = reply_timeout
        self._next_id = 0
        self._subscriptions: set[Subscription] = set()

    # The connection.

    @property
    def greeting(self) -> dict[str, Any]:
        """The panel's greeting: ``hello``, ``version``, ``pid``, ``port``, ``device``."""
        return dict(self._line.hello)

    @property
    def port(self) -> int | None:
        """The port number the panel holds (its ``COM<n>``)."""
        port = self._line.hello.get("port")
        return port if isinstance(port, int) else None

    @property
    def device(self) -> str | None:
        """The device path or network address of the port, as the panel names it."""
        device = self._line.hello.get("device")
        return device if isinstance(device, str) else None

    @property
    def pid(self) -> int | None:
        """The process id of the panel."""
        pid = self._line.hello.get("pid")
        return pid if isinstance(pid, int) else None

    @property
    def socket_path(self) -> str:
        """The path of the socket this Unit is connected to."""
        return self._line.path

    @property
    def closed(self) -> bool:
        """True once ``close()`` ran or the panel closed the connection."""
        return self._line.closed

    def close(self) -> None:
        """Closes the connection and every subscription opened on it. Requests already
        sent run to their end in the panel; only their replies are not read."""
        for subscription in list(self._subscriptions):
            subscription.close()
        self._line.close()

    def __enter__(self) -> Unit:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "pid %s" % self.pid
        return "<tavro.Unit COM%s (%s), %s>" % (self.port, self.device, state)

    # The one request function every verb goes through.

    def _ask(self, verb: str, fields: dict[str, Any], wait_s: float = 0.0) -> dict[str, Any]:
        """Sends one request and returns its reply message (result or error)."""
        line = self._line
        line.enter("this Unit")
        try:
            self._next_id += 1
            request = dict(fields)
            request["id"] = self._next_id
            request["verb"] = verb
            deadline = None if self.reply_timeout is None else \
                time.monotonic() + self.reply_timeout + wait_s
            line.send(request, deadline)
            while True:
                try:
                    message = line.receive(deadline)
                except _socket.timeout:
                    raise WaitTimedOut(
                        "the panel did not answer %s within %g s; it may still carry it out"
                        % (verb, (self.reply_timeout or 0) + wait_s)) from None
                if message is None:
                    line.close()
                    raise UnitLost("the panel closed the connection")
                # Replies to requests given up on, and messages this package does not
                # know, are passed over.
                rid = message.get("id")
                if type(rid) is int and rid == request["id"] and \
                        ("result" in message or "error" in message):
                    return message
        finally:
            line.leave()

    def request(self, verb: str, **fields: Any) -> dict[str, Any]:
        """Sends one request of the socket's protocol and returns its result.

        ``unit.request("get", module="A3")`` returns
        ``{"lines": [{"module": "A3", "position": 45.5}], "text": ["A3 45.5"]}``: the
        objects ``tavro-ctl --json`` prints, and the lines it prints without ``--json``.
        An error reply raises the TavroError subclass of its code; a verb the panel does
        not know raises NotSupported. The methods below are built on this; it is there
        for verbs this package does not wrap yet.
        """
        wait_s = 0.0
        if fields.get("wait") is True:
            ms = fields.get("timeoutMs")
            wait_s = ms / 1000.0 if isinstance(ms, (int, float)) else _DEFAULT_WAIT_S
        message = self._ask(verb, fields, wait_s)
        if "error" in message:
            raise error_from(message["error"])
        result = message.get("result")
        return result if isinstance(result, dict) else {}

    def _first_line(self, verb: str, fields: dict[str, Any],
                    wait_s: float = 0.0) -> dict[str, Any]:
        message = self._ask(verb, fields, wait_s)
        if "error" in message:
            raise error_from(message["error"])
        lines = message.get("result", {}).get("lines") or [{}]
        return lines[0] if isinstance(lines[0], dict) else {}

    # Verbs.

    @property
    def modules(self) -> dict[str, Module]:
        """The modules the panel found, by address, in the panel's order.

        ``"A3" in unit.modules`` tells whether A3 is present;
        ``unit.modules["A2"].variant`` is ``"cube"`` for an attenuator with a shutter.
        Asked of the panel at each use (answered at once, without the line).
        """
        found = self._first_line("modules", {}).get("modules", [])
        modules: dict[str, Module] = {}
        for m in found if isinstance(found, list) else ():
            if isinstance(m, dict) and isinstance(m.get("module"), str):
                modules[m["module"]] = Module(m["module"], m.get("identification"),
                                              m.get("variant"), m.get("positions"))
        return modules

    def get(self, module: str) -> float | dict[str, Any]:
        """Reads a module's setting back from the unit, as the panel's read-back does.

        A float for the attenuators (``AT``, ``A0``-``A5``) and ``LA`` (percent), ``RP``
        (degrees), ``FW`` (position, 1-based) and ``TL`` (wavelength, 1-5). For ``SL`` and
        ``MC`` a dict of the fields, as ``tavro-ctl get --json`` prints them:
        ``{"module": "SL", "x": 1000, "y": 1000, "theta": 0, "maxSize": 2500}``,
        ``{"module": "MC", "illumination1": 250, "illumination2": 500}``.
        The read waits until the panel's line is free.
        """
        line = self._first_line("get", {"module": module})
        for key in ("position", "angle", "wavelength"):
            if isinstance(line.get(key), (int, float)):
                return float(line[key])
        return dict(line)

    def set(self, module: str, value: object, *, field: str | None = None, wait: bool = False,
            timeout: float | None = None) -> Exchange:
        """Sets a module, as the panel's control for it would.

        ``unit.set("A3", 45.5)``: attenuators, ``LA`` (percent), ``RP`` (degrees),
        ``TL`` and ``FW`` (1-based positions). The aperture and the module controller
        take a ``field``: ``unit.set("SL", (1.25, 2), field="size")`` (X and Y),
        ``unit.set("SL", 90, field="theta")``, ``unit.set("MC", 250, field="illum1")``
        (or ``"illum2"``). A value may also be given as text (``"45.5"``, ``"1.25,2"``).

        The panel takes exactly the values its controls can send: anything outside
        their limits raises OutOfLimits and nothing is sent.

        ``wait=True`` returns once the module has arrived (the panel's poll shows it in
        position), within ``timeout`` seconds (default 60): WaitTimedOut when it has
        not, ModuleFault when it reports a fault. Returns the Exchange: the command
        sent, the unit's reply, and after a wait the arrival and the last status.
        A command the unit refuses raises UnitRefused.
        """
        fields: dict[str, Any] = {"module": module, "value": _value(value)}
        if field is not None:
            fields["field"] = field
        extra, wait_s = _wait_fields(wait, timeout)
        fields.update(extra)
        return Exchange._from_line(self._first_line("set", fields, wait_s))

    def home(self, module: str, *, wait: bool = False, timeout: float | None = None) -> Exchange:
        """Homes a module (its reference run); ``wait`` and ``timeout`` as for ``set()``."""
        fields: dict[str, Any] = {"module": module}
        extra, wait_s = _wait_fields(wait, timeout)
        fields.update(extra)
        return Exchange._from_line(self._first_line("home", fields, wait_s))

    def shutter(self, module: str, closed: bool, *, wait: bool = False,
                timeout: float | None = None) -> Exchange:
        """Closes (``closed=True``) or opens (``closed=False``) an attenuator's shutter.

        Only attenuators with a shutter (variant ``"cube"``) have one; any other module
        raises ModuleNotPresent. With ``wait=True`` it returns once the status word shows
        the shutter as asked; ``timeout`` as for ``set()``.
        """
        if not isinstance(closed, bool):
            raise TypeError("closed is True or False, not %r" % (closed,))
        fields: dict[str, Any] = {"module": module, "state": "close" if closed else "open"}
        extra, wait_s = _wait_fields(wait, timeout)
        fields.update(extra)
        return Exchange._from_line(self._first_line("shutter", fields, wait_s))

    def send(self, command: str) -> str:
        """Sends one raw command, as the panel's terminal does, and returns the unit's reply.

        ``unit.send(";A2:AP?")`` -> ``"01C7"``. No reply raises WaitTimedOut.
        """
        if not isinstance(command, str):
            raise TypeError("a command is text, not %r" % (command,))
        return str(self._first_line("send", {"command": command}).get("reply", ""))

    if TYPE_CHECKING:
        @overload
        def status(self, module: str) -> Status: ...

        @overload
        def status(self, module: None = None) -> dict[str, Status]: ...

    def status(self, module: str | None = None) -> Status | dict[str, Status]:
        """The status word of a module from the panel's next poll.

        ``unit.status("A3")`` returns a Status: ``word``, ``bits`` (the captions of the
        bits set), ``replied``, ``time``. ``unit.status()`` returns every module that has
        a status word, as a dict by address. A module that did not reply to the poll
        comes with ``replied`` False and ``word`` None. The answer waits for the panel's
        next poll (at most about a second), which the request does not hasten.
        """
        fields = {} if module is None else {"modules": [module]}
        message = self._ask("status", fields)
        body = message.get("error") if "error" in message else message.get("result")
        if not isinstance(body, dict):
            body = {}
        lines = body.get("lines")
        # A module that did not reply is an error of the request (code 5), with the
        # samples of the others: the samples are the answer here.
        if "error" in message and (body.get("code") != WaitTimedOut.code or not lines):
            raise error_from(message["error"])
        when = datetime.datetime.now()
        samples = {}
        for line in lines if isinstance(lines, list) else ():
            if isinstance(line, dict):
                s = Status._from_line(line, when)
                samples[s.module] = s
        if module is None:
            return samples
        if module not in samples:
            raise TavroError("the panel's answer holds no status of %s" % module)
        return samples[module]

    def subscribe(self, *modules: str, timeout: float | None = None) -> Subscription:
        """Every poll of the panel from now on, as Status items.

        ``for sample in unit.subscribe():`` yields one Status per module at every poll
        of the panel (about once a second), in the poll's order; with modules given
        (``unit.subscribe("A3")``) only theirs. The subscription has a connection of its
        own: calls on this Unit inside the loop go on as usual, and no poll is missed
        while they run. ``timeout``: seconds to wait for a poll before WaitTimedOut
        (default: no bound). The port's loss raises UnitLost. Leaving the loop (or
        ``close()``, or closing the Unit) ends the subscription. Read it at least every
        few minutes: the panel drops a subscriber that leaves 1 MiB of polls unread.
        """
        for m in modules:
            if not isinstance(m, str):
                raise TypeError("a module is its address as text, not %r" % (m,))
        subscription = Subscription(self, modules, timeout)
        self._subscriptions.add(subscription)
        return subscription


class Subscription:
    """The panel's polls as they come, on a connection of their own.

    Iterate it for Status items (``for sample in subscription``), or take one whole poll
    at a time with ``poll()``. Made by ``Unit.subscribe()``; ended by ``close()``, by
    leaving a ``for`` loop over it, or with its Unit. One thread at a time, which need
    not be the Unit's.
    """

    def __init__(self, unit: Unit, modules: tuple[str, ...], timeout: float | None) -> None:
        self.modules = tuple(modules)
        self.timeout = timeout
        self._unit = unit
        self._line = _open(unit.socket_path, unit.reply_timeout)
        try:
            if self._line.hello.get("pid") != unit.pid:
                raise UnitLost("the panel that served this unit has gone; pid %s serves %s now"
                               % (self._line.hello.get("pid"), unit.socket_path))
            deadline = _deadline(unit.reply_timeout)
            self._line.send({"id": 1, "verb": "subscribe"}, deadline)
            while True:
                try:
                    message = self._line.receive(deadline)
                except _socket.timeout:
                    raise WaitTimedOut("the panel did not answer subscribe") from None
                if message is None:
                    raise UnitLost("the panel closed the connection")
                if message.get("id") == 1 and "error" in message:
                    raise error_from(message["error"])
                if message.get("id") == 1 and "result" in message:
                    break
        except BaseException:
            self._line.close()
            raise

    @property
    def closed(self) -> bool:
        """True once the subscription has ended."""
        return self._line.closed

    def close(self) -> None:
        """Ends the subscription (closes its connection)."""
        self._line.close()
        self._unit._subscriptions.discard(self)

    def __enter__(self) -> Subscription:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def poll(self) -> list[Status]:
        """The samples of the panel's next poll: one Status per module (those of
        ``modules`` when given), all with the poll's time.

        Raises WaitTimedOut after ``timeout`` seconds without a poll, UnitLost when the
        port is lost or the panel goes, ModuleNotPresent when a module asked for is not
        among those the panel polls (absent, or ``MC``, which has no status word).
        """
        line = self._line
        line.enter("this subscription")
        try:
            deadline = _deadline(self.timeout)
            while True:
                try:
                    message = line.receive(deadline)
                except _socket.timeout:
                    raise WaitTimedOut("no poll of the panel within %s s" % self.timeout) \
                        from None
                if message is None:
                    self.close()
                    raise UnitLost("the panel closed the subscription's connection")
                event = message.get("event")
                if event == "portLost":
                    self.close()
                    raise UnitLost("the port is no longer available")
                if event == "status" and isinstance(message.get("lines"), list):
                    return self._samples(message)
        finally:
            line.leave()

    def _samples(self, event: dict[str, Any]) -> list[Status]:
        when: datetime.datetime | None
        try:
            # "Z" for UTC, which fromisoformat reads only from Python 3.11 on.
            text = str(event.get("time"))
            if text.endswith("Z"):
                text = text[:-1] + "+00:00"
            when = datetime.datetime.fromisoformat(text)
        except ValueError:
            when = None
        samples = [Status._from_line(line, when) for line in event["lines"]
                   if isinstance(line, dict)]
        if not self.modules:
            return samples
        by_module = {s.module: s for s in samples}
        missing = [m for m in self.modules if m not in by_module]
        if missing:
            self.close()
            raise ModuleNotPresent("%s: not among the modules the panel polls (%s)"
                                   % (", ".join(missing), ", ".join(by_module)))
        return [by_module[m] for m in self.modules]

    def __iter__(self) -> Iterator[Status]:
        """Every sample of every poll from now on; leaving the loop ends the subscription."""
        try:
            while True:
                yield from self.poll()
        finally:
            self.close()


def _probe(folder: str, timeout: float | None) -> list[tuple[str, _Line | TavroError]]:
    """Every live socket in the folder, greeted (a connection) or refusing (an error)."""
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return []
    found: list[tuple[str, _Line | TavroError]] = []
    for name in names:
        if not (name.startswith("tavro") and name.endswith(".sock")):
            continue
        path = os.path.join(folder, name)
        try:
            if not _socket_file(path):
                continue
            found.append((path, _open(path, timeout)))
        except NotServed:
            continue  # stale: left by a panel that did not end normally
        except TavroError as e:
            found.append((path, e))
    return found


def _socket_file(path: str) -> bool:
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode)
    except OSError:
        return False


def _served(path: str, line: _Line) -> Served:
    hello = line.hello
    port, device, pid = hello.get("port"), hello.get("device"), hello.get("pid")
    return Served(path, port if isinstance(port, int) else None,
                  device if isinstance(device, str) else None,
                  pid if isinstance(pid, int) else None)


def panels(*, reply_timeout: float | None = 60.0) -> list[Served]:
    """The panels and headless servers that serve a unit on this machine, for this user.

    Every socket in the socket directory that answers with a greeting counts (a socket
    file left by a panel that was killed does not).
    """
    folder, problem = _find.directory(os.environ)
    if folder is None:
        return []
    served = []
    for path, got in _probe(folder, reply_timeout):
        if isinstance(got, _Line):
            served.append(_served(path, got))
            got.close()
    return served


def connect(port: int | str | None = None, socket: str | os.PathLike[str] | None = None, *,
            reply_timeout: float | None = 60.0) -> Unit:
    """Connects to the panel (or headless server) that serves a unit; returns the Unit.

    ``tavro.connect()``: the one unit served on this machine; NotServed when there is
    none, or several (the message names them). ``tavro.connect(port=2)``: the panel that
    holds port 2, found as tavro-ctl finds it (the port table: ``TAVRO_PORT_DIR``, the
    settings file's ``[Ports]``, the default ``/dev/ttyS``... devices); ``port`` may also
    be a network address (``"rfc2217://lab-server:4001"``) or a device path
    (``"/dev/ttyUSB0"``). ``tavro.connect(socket=PATH)``: that socket.

    The socket is looked for in ``$XDG_RUNTIME_DIR``, else in the private directory
    ``${TMPDIR:-/tmp}/tavro-<uid>``, which is used only when it belongs to this user and
    nobody else may enter it.

    ``reply_timeout``: seconds to wait for the panel's answer to a request, beyond the
    time a wait for arrival is given (None: no bound); WaitTimedOut when it passes.
    """
    if port is not None and socket is not None:
        raise TypeError("connect() takes port or socket, not both")
    if socket is not None:
        return Unit(_open(os.fspath(socket), reply_timeout), reply_timeout)
    folder, problem = _find.directory(os.environ)
    if port is None:
        if folder is None:
            raise NotServed("no unit is served here: %s" % problem)
        found = _probe(folder, reply_timeout)
        if not found:
            raise NotServed("no panel or headless server serves a unit here (no live socket "
                            "in %s)" % folder)
        if len(found) > 1:
            names = []
            for path, got in found:
                if isinstance(got, _Line):
                    names.append(_served(path, got)._describe())
                    got.close()
                else:
                    names.append("%s (%s)" % (path, got))
            raise NotServed("%d units are served; choose one with port= or socket=: %s"
                            % (len(found), "; ".join(names)))
        path, got = found[0]
        if isinstance(got, TavroError):
            raise got
        return Unit(got, reply_timeout)
    device, label = _port_device(port)
    if folder is None:
        raise NotServed("no panel serves %s: %s" % (label, problem))
    path = _find.socket_path(folder, device)
    try:
        line = _open(path, reply_timeout)
    except NotServed:
        raise NotServed("no panel or headless server serves %s (nothing listens on %s)"
                        % (label, path)) from None
    return Unit(line, reply_timeout)


def _port_device(port: int | str) -> tuple[str, str]:
    """The device or address of a port as connect() takes it, and how messages name it."""
    if isinstance(port, bool) or not isinstance(port, (int, str)):
        raise TypeError("port is a number, an address or a device path, not %r" % (port,))
    if isinstance(port, int) or (port.isascii() and port.isdigit()):
        n = int(port)
        if not _find.FIRST_PORT <= n <= _find.LAST_PORT:
            raise ValueError("port numbers are %d to %d, not %d"
                             % (_find.FIRST_PORT, _find.LAST_PORT, n))
        device = _find.device_of_port(n, os.environ)
        return device, "COM%d (%s)" % (n, device)
    address = _find.network_address(port)
    if address is not None:
        return address, address
    if not os.path.isabs(port):
        raise ValueError("port is a number from %d to %d, rfc2217://HOST:PORT, tcp://HOST:PORT "
                         "or a device path, not %r" % (_find.FIRST_PORT, _find.LAST_PORT, port))
    return port, port
