"""Drive a unit of motorized optical modules from Python, through the panel that holds it.

While the control panel (TavroModuleApp) holds a unit, it serves the unit to local
programs of the same user on a Unix domain socket. This package is a client of that
socket, written with Python's standard library only. The panel stays the owner of the
line: a script's commands go through the same queue, the same checks and the same limits
as the operator's, show in the panel's controls, its transcript and its debug log.

Connecting
    import tavro
    with tavro.connect() as unit:      # the one unit served on this machine
        ...
    tavro.connect(port=2)              # the panel that holds port 2 (COM2)
    tavro.connect(port="rfc2217://lab-server:4001")   # a port on a network serial server
    tavro.connect(socket="/run/user/1000/tavro-dev-ttyUSB0.sock")
    tavro.panels()                     # what is served here

Reading
    unit.modules          {"LC": Module(...), "SL": Module(...), "A2": Module(...), ...}
    unit.get("A3")        45.5 (percent; a float for every module but SL and MC)
    unit.get("SL")        {"module": "SL", "x": 1000, "y": 1000, "theta": 0, "maxSize": 2500}
    unit.status("A3")     Status(module="A3", word=108, bits=("Motor Calibrated", ...),
                                 replied=True, time=datetime(...), kind="attenuator")

Moving (nothing outside the limits of the panel's controls is ever sent)
    unit.set("A3", 45.5, wait=True, timeout=10)    returns once A3 has arrived
    unit.set("SL", (1.25, 2), field="size")       the aperture's X and Y
    unit.set("SL", 90, field="theta")             its rotation
    unit.set("MC", 250, field="illum1")           illumination 1 (or "illum2")
    unit.home("FW", wait=True)
    unit.shutter("A2", closed=True)                attenuators with a shutter only
    unit.send(";A2:AP?")                           one raw command; returns the reply

Following the panel's poll
    for sample in unit.subscribe("A3"):            one Status per module and poll
        print(sample.time, sample.bits)

Errors
    Every failure raises a subclass of TavroError, carrying the panel's ``message``, the
    protocol's ``code`` (tavro-ctl's exit code for the same failure) and the result
    ``lines`` the panel sent with it:
    UnitRefused (1), OutOfLimits (2), UnitLost (3), ModuleNotPresent (4),
    WaitTimedOut (5), PanelBusy (6), ModuleFault (7); NotServed when no panel serves the
    unit asked for; NotSupported when the panel does not know a request.

Threads
    One Unit (one connection) is used from one thread at a time; a second thread gets
    RuntimeError. Open one connection per thread. A subscription has a connection of its
    own, so calls on its Unit go on while it is read, in the same thread or another.

The protocol underneath is documented in the project's docs/scripting.md ("Scripts and the
running panel"); ``Unit.request()`` sends any request of it.
"""

from ._errors import (ModuleFault, ModuleNotPresent, NotServed, NotSupported, OutOfLimits,
                      PanelBusy, TavroError, UnitLost, UnitRefused, WaitTimedOut)
from ._unit import (PROTOCOL_VERSION, Exchange, Module, Served, Status, Subscription, Unit,
                    connect, panels)

__version__ = "1.0.0"

__all__ = [
    "connect", "panels", "Unit", "Subscription", "Status", "Exchange", "Module", "Served",
    "TavroError", "UnitRefused", "OutOfLimits", "UnitLost", "ModuleNotPresent",
    "WaitTimedOut", "PanelBusy", "ModuleFault", "NotServed", "NotSupported",
    "PROTOCOL_VERSION",
]

for _name in __all__:
    _public = globals()[_name]
    if isinstance(_public, type) or callable(_public):
        _public.__module__ = __name__
del _name, _public
