"""The exceptions of the package: one base class, one class per kind of failure."""

from __future__ import annotations


class TavroError(Exception):
    """Base class of every error the unit, the panel or the package reports.

    ``message`` is the panel's own text (or the package's, for errors found before a
    request reached the panel); ``code`` is the protocol's error code, the exit code
    ``tavro-ctl`` gives for the same failure (None when the panel gave none).
    ``lines`` holds the result objects the panel sent with the error, as ``tavro-ctl
    --json`` prints them (a refused command and its reply, a wait that ended without
    arrival and the last status word), and ``text`` the same as ``tavro-ctl`` prints
    them; both are empty when the panel sent none.
    """

    code: int | None = None

    def __init__(self, message: str, code: int | None = None,
                 lines: tuple[dict[str, object], ...] = (),
                 text: tuple[str, ...] = ()) -> None:
        super().__init__(message)
        self.message = message
        if code is not None:
            self.code = code
        self.lines = tuple(lines)
        self.text = tuple(text)

    def __str__(self) -> str:
        return self.message


class UnitRefused(TavroError):
    """The unit refused the command (``?``, ``?ARG``, ``ERR``), or a reply did not read (code 1)."""

    code = 1


class OutOfLimits(TavroError):
    """The panel refused the request before anything was sent (code 2).

    Mostly a value outside the limits of the panel's control for that setting (the
    message names the limits); also a request the panel cannot take, such as an unknown
    module or field. Nothing reached the unit.
    """

    code = 2


class UnitLost(TavroError):
    """The port was lost, no unit answered, or the panel closed the connection (code 3)."""

    code = 3


class ModuleNotPresent(TavroError):
    """The module is not on the unit, or lacks what was asked (code 4).

    For instance a shutter command to a standard attenuator, which has no shutter.
    """

    code = 4


class WaitTimedOut(TavroError):
    """No reply in time (code 5).

    The unit did not reply to a command or query, a wait for arrival ran out of time
    (``lines`` then holds the command and the last status word), or the panel did not
    answer the request within the connection's ``reply_timeout``.
    """

    code = 5


class PanelBusy(TavroError):
    """The panel cannot take the request now (code 6).

    A box is open on the panel's screen (a question after the port's loss, an error
    box), or the panel serves as many clients or requests as it takes.
    """

    code = 6


class ModuleFault(TavroError):
    """The module reported a fault (stalled, motor error) while the panel waited for it (code 7)."""

    code = 7


class NotServed(TavroError):
    """No panel (or headless server) serves the unit asked for on this machine.

    Raised by ``connect()``: nothing listens on the socket of that port, the socket
    directory is missing or unsafe, or, with neither port nor socket given, no unit or
    several units are served (the message names them). ``code`` is None.
    """


class NotSupported(TavroError):
    """The panel does not know the request's verb: it is older than this package (code 2)."""

    code = 2


_BY_CODE: dict[int | None, type[TavroError]] = {
    c.code: c for c in (UnitRefused, OutOfLimits, UnitLost, ModuleNotPresent, WaitTimedOut,
                        PanelBusy, ModuleFault)
}


def error_from(error: object) -> TavroError:
    """The exception for the ``error`` object of a reply."""
    if not isinstance(error, dict):
        return TavroError("the panel sent an error without details: %r" % (error,))
    code = error.get("code")
    message = error.get("message")
    if not isinstance(message, str):
        message = "the panel reported error %r" % (code,)
    lines = error.get("lines")
    text = error.get("text")
    lines = tuple(x for x in lines if isinstance(x, dict)) if isinstance(lines, list) else ()
    text = tuple(x for x in text if isinstance(x, str)) if isinstance(text, list) else ()
    if not isinstance(code, int) or isinstance(code, bool):
        return TavroError(message, None, lines, text)
    if code == OutOfLimits.code and message.startswith("unknown verb"):
        return NotSupported(message, code, lines, text)
    return _BY_CODE.get(code, TavroError)(message, code, lines, text)
