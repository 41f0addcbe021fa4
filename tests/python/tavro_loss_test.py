"""The package against a real panel whose unit goes wrong: a module that stops replying to the
poll, then the port's loss, with a wait under way, a subscription open and the panel's box
on the screen.
"""
import os
import threading

import pytest

import harness
import tavro


@pytest.fixture(scope="module")
def panel(tmp_path_factory):
    harness.need_display()
    work = str(tmp_path_factory.mktemp("loss"))
    # A5 is silent to the poll's status query (an empty recorded reply is no reply).
    replay = harness.replay_log(os.path.join(work, "replay.log"), [(";A5:SS?", "", 50000)])
    sim = harness.Simulator(work, "--replay", replay)
    runtime = os.path.join(work, "run")
    os.mkdir(runtime, 0o700)
    try:
        p = harness.Panel(os.path.join(work, "panel"), sim, runtime)
    except BaseException:
        sim.stop()
        raise
    p.sim = sim
    with pytest.MonkeyPatch.context() as env:
        env.setenv("XDG_RUNTIME_DIR", runtime)
        yield p
    p.stop()
    sim.stop()


def test_a_module_without_reply_is_reported_as_such(panel):
    with tavro.connect() as unit:
        silent = unit.status("A5")
        assert silent.replied is False and silent.word is None and silent.bits == ()
        every = unit.status()
        assert every["A5"].replied is False
        assert every["A3"].replied is True and isinstance(every["A3"].word, int)
        subscription = unit.subscribe("A5", "A3", timeout=harness.BOUND)
        a5, a3 = subscription.poll()
        assert (a5.replied, a5.word, a3.replied) == (False, None, True)
        subscription.close()


def test_the_ports_loss_ends_waits_and_subscriptions_and_the_box_makes_the_panel_busy(panel):
    with tavro.connect() as unit, tavro.connect() as mover:
        subscription = unit.subscribe(timeout=harness.BOUND)
        subscription.poll()
        since = len(panel.log())
        outcome = []

        def move():
            try:
                outcome.append(mover.set("A3", 100, wait=True, timeout=120))
            except tavro.TavroError as e:
                outcome.append(e)

        worker = threading.Thread(target=move)
        worker.start()
        harness.wait_for(lambda: ";A3:AP 100.0" in panel.sent(since), "the move sent")
        panel.sim.command("vanish 2")
        worker.join(2 * harness.BOUND)
        assert len(outcome) == 1 and isinstance(outcome[0], tavro.UnitLost), outcome
        assert outcome[0].code == 3 and outcome[0].message == "the port is no longer available"
        with pytest.raises(tavro.UnitLost, match="the port is no longer available"):
            while True:
                subscription.poll()
        assert subscription.closed
        # The panel asks the operator about the lost port; until answered it is busy.
        def busy():
            try:
                unit.get("A2")
            except tavro.PanelBusy as e:
                return e
            except tavro.UnitLost:
                return None  # the box is not open yet
            raise AssertionError("a get answered with the port lost")

        error = harness.wait_for(busy, "the panel busy with its box")
        assert error.code == 6 and "a box is open" in error.message
