"""The package against one real panel on the simulated unit: every verb, the errors of each
class, values outside the limits that never reach the line, a subscription that sees every
poll while other calls run, one connection per thread, and the notebook-style example.

The panel's debug log is the witness of what went on the wire. The simulator replays two
recorded behaviours the model never shows: A1 refuses ";A1:AP 33.0", and A0 reports a stalled
motor at every poll.
"""
import csv
import datetime
import json
import math
import os
import re
import signal
import socket
import subprocess
import sys
import threading

import pytest

import harness
import tavro

# The simulated unit's settings at start, so that every reading is known.
POSITIONS = {"A5": 66.6, "TL": 4, "RP": -12.5, "FW": 3, "LA": 7.5}
STALLED = 364  # Motor Calibrated, In Position, Shutter Initialized, Shutter Open, Motor Stalled
POLLED = ["SL", "AT", "A0", "A1", "A2", "A3", "A4", "A5", "TL", "LA", "RP", "FW"]


@pytest.fixture(scope="module")
def panel(tmp_path_factory):
    harness.need_display()
    work = str(tmp_path_factory.mktemp("panel"))
    replay = harness.replay_log(os.path.join(work, "replay.log"), [
        (";A1:AP 33.0", "?ARG", 10),
        (";A0:SS?", str(STALLED), 50000),
    ])
    args = ["--replay", replay]
    for module, value in POSITIONS.items():
        args += ["--position", "%s=%s" % (module, value)]
    sim = harness.Simulator(work, *args)
    runtime = os.path.join(work, "run")
    os.mkdir(runtime, 0o700)
    try:
        p = harness.Panel(os.path.join(work, "panel"), sim, runtime)
    except BaseException:
        sim.stop()
        raise
    p.runtime = runtime
    with pytest.MonkeyPatch.context() as env:
        env.setenv("XDG_RUNTIME_DIR", runtime)
        env.setenv("XDG_CONFIG_HOME", os.path.join(work, "config"))
        env.setenv("TAVRO_PORT_DIR", sim.port_dir)
        yield p
    p.stop()
    sim.stop()


@pytest.fixture
def unit(panel):
    with tavro.connect(port=2) as u:
        yield u


def test_modules_are_the_panels_table(unit):
    modules = unit.modules
    assert list(modules) == ["LC", "SL", "AT", "A0", "A1", "A2", "A3", "A4", "A5", "TL", "LA",
                             "RP", "FW", "MC"]
    assert modules["A2"] == tavro.Module("A2", "Attenuator Cube,22343,1.2.03", "cube",
                                         "hexadecimal")
    assert modules["A3"].variant == "standard" and modules["A3"].positions == "decimal"
    assert modules["LC"].identification is None
    assert modules["TL"].identification == "Tube Lens,40112,1.0.03"


@pytest.mark.parametrize("module, value", [
    ("A2", 45.5),  # a hexadecimal Cube
    ("A5", 66.6),
    ("LA", 7.5),
    ("RP", -12.5),
    ("TL", 4.0),
    ("FW", 3.0),
])
def test_get_reads_a_float(panel, unit, module, value):
    since = len(panel.log())
    reading = unit.get(module)
    assert type(reading) is float and reading == value
    # A read goes to the unit, not to what the panel holds.
    assert any(c.startswith(";%s:" % module) and c.endswith("?") and not c.endswith("SS?")
               for c in panel.sent(since))


def test_set_waits_for_arrival_and_reads_back(panel, unit):
    since = len(panel.log())
    for target in (20, 0):
        move = unit.set("A3", target, wait=True, timeout=30)
        assert move.module == "A3" and move.command == ";A3:AP %.1f" % target
        assert move.reply == "OK" and move.arrived is True and move.elapsed > 0
        assert "Motor In Posiiton" in move.bits and move.word & 8
        assert unit.get("A3") == float(target)
    assert [c for c in panel.sent(since) if c.startswith(";A3:AP ")] == [";A3:AP 20.0",
                                                                          ";A3:AP 0.0"]
    # Without a wait the command is answered once it has been sent.
    move = unit.set("A3", "12.5")
    assert move.command == ";A3:AP 12.5" and move.arrived is None and move.bits == ()


@pytest.mark.parametrize("module, value, field, wait, reading, command", [
    ("SL", (1200, 800), "size", True, {"x": 1200, "y": 800}, ";SL:SP 1200,800"),
    ("SL", (1.25, 2.0), "size", True, {"x": 1.25, "y": 2}, ";SL:SP 1.25,2"),
    ("SL", 90, "theta", True, {"theta": 90}, ";SL:SA 90"),
    ("MC", 300, "illum1", False, {"illumination1": 300}, ";MC:IL 0,300"),
    ("MC", 600, "illum2", False, {"illumination2": 600}, ";MC:IL 1,600"),
])
def test_set_a_field_and_get_its_fields(panel, unit, module, value, field, wait, reading,
                                        command):
    since = len(panel.log())
    move = unit.set(module, value, field=field, wait=wait)
    assert move.command == command and move.reply == "OK" and move.arrived is (wait or None)
    fields = unit.get(module)
    assert isinstance(fields, dict) and fields["module"] == module
    assert {k: fields[k] for k in reading} == reading
    assert command in panel.sent(since)


def test_home_waits_for_the_reference_run(panel, unit):
    since = len(panel.log())
    move = unit.home("A1", wait=True)
    assert move.command == ";A1:HM" and move.arrived is True
    assert ";A1:HM" in panel.sent(since)


@pytest.mark.parametrize("module, closed, command", [
    ("A4", True, ";A4:SH 0"),
    ("A4", False, ";A4:SH 1"),
    ("A2", True, ";A2:SH 0"),
])
def test_shutter_follows_the_status_word(panel, unit, module, closed, command):
    since = len(panel.log())
    move = unit.shutter(module, closed=closed, wait=True)
    assert move.command == command and move.arrived is True
    assert ("Shutter Closed" in move.bits) is closed
    assert ("Shutter Closed" in unit.status(module).bits) is closed
    assert command in panel.sent(since)


def test_shutter_takes_a_bool_only(unit):
    # "open" is a true value: taken as closed=True it would close the shutter.
    with pytest.raises(TypeError):
        unit.shutter("A4", "open")


def test_send_returns_the_reply(panel, unit):
    since = len(panel.log())
    assert unit.send(";A2:AP?") == "01C7"
    assert ";A2:AP?" in panel.sent(since)


def test_status_of_one_module_and_of_all(unit):
    stalled = unit.status("A0")
    assert stalled.module == "A0" and stalled.kind == "attenuator" and stalled.replied is True
    assert stalled.word == STALLED
    assert stalled.bits == ("Motor Calibrated", "Motor In Posiiton", "Shutter Initialized",
                            "Shutter Open", "Motor Stalled")
    assert stalled.time is not None
    every = unit.status()
    assert list(every) == POLLED
    assert all(s.replied and isinstance(s.word, int) for s in every.values())
    assert every["A0"].word == STALLED and every["A3"].word & 8  # in position


@pytest.mark.parametrize("call, error, code, message", [
    (lambda u: u.set("A3", 150), tavro.OutOfLimits, 2,
     "A3: '150' is outside the module's limits, 0 to 100"),
    (lambda u: u.set("ZZ", 1), tavro.OutOfLimits, 2, "unknown module 'ZZ'"),
    (lambda u: u.set("A1", 33), tavro.UnitRefused, 1, "A1: the unit refused ;A1:AP 33.0: ?ARG"),
    (lambda u: u.shutter("A3", closed=True), tavro.ModuleNotPresent, 4,
     "A3 has no shutter control"),
    (lambda u: u.set("AT", 90, wait=True, timeout=0.001), tavro.WaitTimedOut, 5,
     "AT has not arrived within 1 ms"),
    (lambda u: u.set("A0", 30, wait=True), tavro.ModuleFault, 7, "A0 reports a fault"),
    (lambda u: u.request("fly"), tavro.NotSupported, 2, "unknown verb 'fly'"),
])
def test_each_error_class_carries_the_panels_code_and_message(unit, call, error, code, message):
    with pytest.raises(error) as caught:
        call(unit)
    e = caught.value
    assert isinstance(e, tavro.TavroError)
    assert e.code == code and str(e) == e.message and e.message.startswith(message)


@pytest.mark.parametrize("call, reply, arrived", [
    (lambda u: u.set("A1", 33), "?ARG", None),
    (lambda u: u.set("A0", 40, wait=True), "OK", False),
])
def test_an_error_after_a_command_carries_the_exchange(unit, call, reply, arrived):
    with pytest.raises(tavro.TavroError) as caught:
        call(unit)
    line = caught.value.lines[0]
    assert line["reply"] == reply and line.get("arrived") is arrived
    assert caught.value.text and caught.value.text[0].startswith(line["module"])


OUTSIDE = [
    ("A3", 150, None), ("A3", -0.5, None), ("AT", 100.01, None), ("LA", math.nan, None),
    ("A3", math.inf, None), ("A5", -math.inf, None), ("RP", -90.5, None), ("FW", 9, None),
    ("FW", 2.5, None), ("TL", 0, None), ("MC", 5000, "illum1"), ("MC", -1, "illum2"),
    ("SL", 451, "theta"), ("SL", (3000, 100), "size"), ("SL", (100, math.nan), "size"),
    ("A3", "1e3", None),
]


def test_values_outside_the_limits_never_reach_the_line(panel, unit):
    since = len(panel.log())
    for module, value, field in OUTSIDE:
        for wait in (False, True):
            with pytest.raises(tavro.OutOfLimits) as caught:
                unit.set(module, value, field=field, wait=wait)
            assert caught.value.lines == (), (module, value, field)
    # The status check reads the word the poll took: only the poll's queries went out.
    unit.status("A3")
    sent = panel.sent(since)
    assert sent and all(c.endswith(":SS?") for c in sent), sent
    # The witness sees what is sent.
    unit.set("A3", 1)
    assert ";A3:AP 1.0" in panel.sent(since)


def _reference_polls(path, times, ready, stop):
    """A plain subscriber on its own connection: the time of every poll event."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(harness.BOUND)
    s.connect(path)
    f = s.makefile("rb")
    f.readline()
    s.sendall(b'{"id":1,"verb":"subscribe"}\n')
    f.readline()
    ready.set()
    while not stop.is_set():
        m = json.loads(f.readline())
        if m.get("event") == "status":
            # The panel writes UTC as "Z"; isoformat() writes it as "+00:00".
            times.append(datetime.datetime.fromisoformat(m["time"].replace("Z", "+00:00"))
                         .isoformat(timespec="milliseconds"))
    s.close()


def test_a_subscription_sees_every_poll_while_other_calls_run(panel, unit):
    times, ready, stop = [], threading.Event(), threading.Event()
    reference = threading.Thread(target=_reference_polls,
                                 args=(panel.socket, times, ready, stop), daemon=True)
    reference.start()
    assert ready.wait(harness.BOUND)
    polls = {}
    calls = [
        lambda: unit.set("A3", 100, wait=True, timeout=30),  # two seconds: polls go by
        lambda: unit.get("A2"),
        lambda: unit.status("A3"),
        lambda: unit.modules,
        lambda: unit.send(";A2:AP?"),
        lambda: unit.set("A3", 0, wait=True, timeout=30),
    ]
    for sample in unit.subscribe(timeout=harness.BOUND):
        polls.setdefault(sample.time, []).append(sample.module)
        if len(polls[sample.time]) == len(POLLED):
            if not calls:
                break
            calls.pop(0)()
    stop.set()
    reference.join(harness.BOUND)
    seen = sorted(polls)
    assert all(modules == POLLED for modules in polls.values())
    first, last = seen[0].isoformat(timespec="milliseconds"), \
        seen[-1].isoformat(timespec="milliseconds")
    assert first in times and last in times, (seen, times)
    span = times[times.index(first):times.index(last) + 1]
    # Every poll of the span, each once: none lost while the calls ran.
    assert [t.isoformat(timespec="milliseconds") for t in seen] == span
    assert len(span) >= 7  # one poll a call and the last, and those during the waits


def test_a_subscription_of_some_modules_and_its_end(unit):
    subscription = unit.subscribe("A3", "A0", timeout=harness.BOUND)
    first = subscription.poll()
    assert [s.module for s in first] == ["A3", "A0"] and first[1].word == STALLED
    assert len({s.time for s in first}) == 1
    for n, sample in enumerate(subscription):
        if n == 3:
            break
    assert subscription.closed
    with pytest.raises(tavro.ModuleNotPresent, match="MC"):
        unit.subscribe("MC", timeout=harness.BOUND).poll()


def test_one_connection_is_used_from_one_thread_at_a_time(panel, unit):
    since = len(panel.log())
    done = []
    mover = threading.Thread(target=lambda: done.append(unit.set("A5", 10, wait=True,
                                                                 timeout=30)))
    mover.start()
    harness.wait_for(lambda: ";A5:AP 10.0" in panel.sent(since), "the move sent")
    with pytest.raises(RuntimeError, match="another thread"):
        unit.get("A5")
    mover.join(harness.BOUND)
    assert done and done[0].arrived is True
    # A second connection is the way for a second thread.
    with tavro.connect(socket=panel.socket) as other:
        assert other.get("A5") == 10.0


def test_a_stopped_panel_times_out_and_its_late_reply_is_passed_over(panel):
    with tavro.connect(socket=panel.socket, reply_timeout=1) as unit:
        os.kill(panel.pid, signal.SIGSTOP)
        try:
            with pytest.raises(tavro.WaitTimedOut, match="did not answer status"):
                unit.status("A3")
        finally:
            os.kill(panel.pid, signal.SIGCONT)
        # The status reply comes late, before this one: it belongs to no call now.
        unit.reply_timeout = harness.BOUND
        assert unit.get("A2") == 45.5


def test_the_notebook_example_runs_to_the_end(panel, tmp_path):
    since = len(panel.log())
    example = os.path.join(harness.SOURCE, "examples", "attenuator_steps.py")
    env = dict(os.environ, PYTHONPATH=os.path.join(harness.SOURCE, "python"))
    run = subprocess.run([sys.executable, example], cwd=str(tmp_path), env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True, timeout=5 * harness.BOUND)
    assert run.returncode == 0, run.stdout
    with open(str(tmp_path / "attenuator_steps.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    assert [float(r["target"]) for r in rows] == [0, 25, 50, 75, 100]
    assert [float(r["position"]) for r in rows] == [0, 25, 50, 75, 100]
    for r in rows:
        assert r["module"] == "A3" and int(r["word"]) & 8 and "Motor In Posiiton" in r["bits"]
        assert float(r["arrived_s"]) > 0
    moves = [c for c in panel.sent(since) if re.match(r";A3:AP \d", c)]
    assert moves == [";A3:AP %d.0" % p for p in (0, 25, 50, 75, 100)]
