"""connect() and panels() against real panels serving in the private fallback directory (no
XDG_RUNTIME_DIR): with none served, one, two, an unsafe directory, and a killed panel's socket.

Two simulated units, each on COM2 of its own port directory; panel A holds the first, panel B
(started later) the second. The tests run in the file's order, panels being added as they go.
"""
import os
import re
import socket

import pytest

import harness
import tavro


class Setting:
    pass


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    harness.need_display()
    base = str(tmp_path_factory.mktemp("connect"))
    s = Setting()
    s.base = base
    s.tmp = os.path.join(base, "tmp")
    os.mkdir(s.tmp)
    s.folder = os.path.join(s.tmp, "tavro-%d" % os.getuid())
    s.config = os.path.join(base, "config")
    s.sims = {}
    try:
        for name in ("a", "b"):
            os.mkdir(os.path.join(base, name))
            s.sims[name] = harness.Simulator(os.path.join(base, name))
    except BaseException:
        for sim in s.sims.values():
            sim.stop()
        raise
    s.panels = {}
    with pytest.MonkeyPatch.context() as env:
        env.delenv("XDG_RUNTIME_DIR", raising=False)
        env.setenv("TMPDIR", s.tmp)
        env.setenv("XDG_CONFIG_HOME", s.config)
        env.setenv("TAVRO_PORT_DIR", s.sims["a"].port_dir)
        s.env = env
        yield s
    for p in s.panels.values():
        p.stop()
    for sim in s.sims.values():
        sim.stop()


def start(site, name):
    if name not in site.panels:
        site.panels[name] = harness.Panel(os.path.join(site.base, name, "panel"),
                                          site.sims[name], tmpdir=site.tmp)
    return site.panels[name]


@pytest.fixture(scope="module")
def panel_a(site):
    return start(site, "a")


@pytest.fixture(scope="module")
def panel_b(site, panel_a):
    return start(site, "b")


def pid_of(**where):
    with tavro.connect(**where) as unit:
        assert unit.get("A2") == 45.5
        return unit.pid


def test_with_nothing_served_connect_says_so(site):
    with pytest.raises(tavro.NotServed, match="does not exist"):
        tavro.connect()
    os.mkdir(site.folder, 0o700)
    with pytest.raises(tavro.NotServed, match="no live socket in " + re.escape(site.folder)):
        tavro.connect()
    with pytest.raises(tavro.NotServed) as caught:
        tavro.connect(port=2)
    assert "COM2 (%s/COM2)" % site.sims["a"].port_dir in caught.value.message
    with pytest.raises(tavro.NotServed, match="nothing serves on"):
        tavro.connect(socket=os.path.join(site.folder, "tavro-none.sock"))
    assert tavro.panels() == []


def test_one_panel_is_found_by_every_way_of_naming_its_port(site, panel_a):
    device = site.sims["a"].device
    os.makedirs(os.path.join(site.config, "Tavro"), exist_ok=True)
    with open(os.path.join(site.config, "Tavro", "TavroModuleApp.conf"), "w") as f:
        f.write("[Ports]\n7=%s\n13=bogus://x\n" % device)
    assert pid_of() == panel_a.pid
    assert pid_of(port=2) == panel_a.pid
    assert pid_of(port="2") == panel_a.pid
    assert pid_of(port=os.path.realpath(device)) == panel_a.pid
    assert pid_of(port=7) == panel_a.pid  # mapped in the settings file's [Ports]
    assert pid_of(socket=panel_a.socket) == panel_a.pid
    with tavro.connect(port=2) as unit:
        assert (unit.port, unit.device, unit.socket_path) == (2, device, panel_a.socket)
    assert tavro.panels() == [tavro.Served(panel_a.socket, 2, device, panel_a.pid)]
    with pytest.raises(tavro.NotServed, match="COM3"):
        tavro.connect(port=3)


def _open_to_others(folder):
    os.chmod(folder, 0o755)
    return lambda: os.chmod(folder, 0o700)


def _a_link(folder):
    real = folder + ".real"
    os.rename(folder, real)
    os.symlink(real, folder)

    def undo():
        os.remove(folder)
        os.rename(real, folder)
    return undo


@pytest.mark.parametrize("make_unsafe", [_open_to_others, _a_link])
def test_a_fallback_directory_that_is_not_private_is_never_used(site, panel_a, make_unsafe):
    undo = make_unsafe(site.folder)
    try:
        for where in ({}, {"port": 2}):
            with pytest.raises(tavro.NotServed, match="not a private directory"):
                tavro.connect(**where)
        assert tavro.panels() == []
    finally:
        undo()
    assert pid_of(port=2) == panel_a.pid


def test_two_panels_are_named_and_chosen_by_port(site, panel_a, panel_b):
    with pytest.raises(tavro.NotServed) as caught:
        tavro.connect()
    message = caught.value.message
    assert message.startswith("2 units are served")
    for p in (panel_a, panel_b):
        assert "pid %d, on %s" % (p.pid, p.socket) in message
    assert pid_of(port=2) == panel_a.pid
    site.env.setenv("TAVRO_PORT_DIR", site.sims["b"].port_dir)
    try:
        assert pid_of(port=2) == panel_b.pid
    finally:
        site.env.setenv("TAVRO_PORT_DIR", site.sims["a"].port_dir)
    assert sorted(p.pid for p in tavro.panels()) == sorted([panel_a.pid, panel_b.pid])


def test_a_killed_panels_socket_does_not_count(site, panel_a, panel_b):
    panel_b.stop()
    assert os.path.exists(panel_b.socket)  # left behind
    probe = socket.socket(socket.AF_UNIX)
    with pytest.raises(ConnectionRefusedError):
        probe.connect(panel_b.socket)
    probe.close()
    assert pid_of() == panel_a.pid
    assert [p.pid for p in tavro.panels()] == [panel_a.pid]
    site.env.setenv("TAVRO_PORT_DIR", site.sims["b"].port_dir)
    try:
        with pytest.raises(tavro.NotServed,
                           match="nothing listens on " + re.escape(panel_b.socket)):
            tavro.connect(port=2)
    finally:
        site.env.setenv("TAVRO_PORT_DIR", site.sims["a"].port_dir)
