"""Where the package looks for a panel's socket, by the rules the panel and tavro-ctl follow:
the socket's name from the device, the directory, the port table; and what connect() refuses
before it looks. No panel runs here (tavro_connect_test.py finds real ones)."""
import os
import threading

import pytest

import tavro
from tavro import _find


@pytest.mark.parametrize("device, name", [
    # The panel's own names (its unit tests' table, and a network port's).
    ("/dev/ttyUSB0", "tavro-dev-ttyUSB0.sock"),
    ("/dev/pts/3", "tavro-dev-pts-3.sock"),
    ("/dev/a-b", "tavro-dev-a_2Db.sock"),
    ("/dev/a/-b", "tavro-dev-a-_2Db.sock"),
    ("/tmp/my port_1", "tavro-tmp-my_20port_5F1.sock"),
    ("rfc2217://127.0.0.1:4001", "tavrorfc2217_3A--127.0.0.1_3A4001.sock"),
    ("/dev/t\u00e9", "tavro-dev-t_C3_A9.sock"),  # every byte of a non-ASCII name
])
def test_the_socket_is_named_after_the_device(device, name):
    assert _find.socket_name(device) == name


def test_symlinks_to_the_device_lead_to_the_same_socket(tmp_path):
    device = tmp_path / "ttyX"
    device.write_text("")
    (tmp_path / "COM2").symlink_to(device)
    (tmp_path / "dangling").symlink_to(tmp_path / "gone")
    via_link = _find.socket_path("/run", str(tmp_path / "COM2"))
    assert via_link == _find.socket_path("/run", str(device))
    assert via_link == "/run/" + _find.socket_name(os.path.realpath(str(device)))
    # What does not resolve is named as given, as the panel names it.
    assert _find.socket_path("/run", str(tmp_path / "dangling")) == \
        "/run/" + _find.socket_name(str(tmp_path / "dangling"))


def private(path):
    os.mkdir(path, 0o700)
    return path


@pytest.mark.parametrize("case, chosen, problem", [
    ("runtime", "runtime", ""),
    ("runtime relative", "fallback", ""),
    ("runtime missing", "fallback", ""),
    ("no fallback", None, "does not exist"),
    ("fallback open to others", None, "not a private directory"),
    ("fallback a link", None, "not a private directory"),
    ("fallback a file", None, "not a private directory"),
])
def test_the_socket_directory(tmp_path, monkeypatch, case, chosen, problem):
    temp = str(tmp_path)
    monkeypatch.chdir(temp)  # where a relative runtime directory would lead
    fallback = os.path.join(temp, "tavro-%d" % os.getuid())
    runtime = os.path.join(temp, "run")
    env = {"TMPDIR": temp}
    if case.startswith("runtime"):
        private(fallback)
        env["XDG_RUNTIME_DIR"] = "run" if case == "runtime relative" else runtime
        if case != "runtime missing":
            private(runtime)
    elif case == "fallback open to others":
        os.chmod(private(fallback), 0o755)
    elif case == "fallback a link":
        os.symlink(private(fallback + ".real"), fallback)
    elif case == "fallback a file":
        open(fallback, "w").close()
        os.chmod(fallback, 0o600)
    before = sorted(os.listdir(temp))
    folder, why = _find.directory(env)
    assert folder == {"runtime": runtime, "fallback": fallback, None: None}[chosen]
    assert problem in why and bool(why) == bool(problem)
    assert sorted(os.listdir(temp)) == before  # a client only looks: it makes no directory


@pytest.mark.parametrize("port, device", [
    (1, "/dev/ttyS0"), (32, "/dev/ttyS31"), (33, "/dev/ttyUSB0"), (64, "/dev/ttyUSB31"),
    (65, "/dev/ttyACM0"), (96, "/dev/ttyACM31"), (97, "/dev/rfcomm0"), (100, "/dev/rfcomm3"),
])
def test_the_default_port_table(tmp_path, port, device):
    assert _find.device_of_port(port, {"XDG_CONFIG_HOME": str(tmp_path)}) == device


def settings(tmp_path, text):
    folder = tmp_path / "Tavro"
    folder.mkdir()
    (folder / "TavroModuleApp.conf").write_text(text)
    return {"XDG_CONFIG_HOME": str(tmp_path), "TAVRO_PORT_DIR": "/ports"}


def test_the_port_table_with_a_port_directory_and_mapped_ports(tmp_path):
    env = settings(tmp_path, "[General]\n5=/not/a/port\n[Ports]\n5=rfc2217://lab:4001\n"
                             "6 = \"tcp://[::1]:2000\"\n7=/dev/ttyUSB3\n8=ftp://lab:21\n"
                             "9=tcp://-lab:1\n0=/dev/x\n101=/dev/y\nten=/dev/z\n")
    table = {n: _find.device_of_port(n, env) for n in range(1, 11)}
    assert table == {1: "/ports/COM1", 2: "/ports/COM2", 3: "/ports/COM3", 4: "/ports/COM4",
                     5: "rfc2217://lab:4001", 6: "tcp://[::1]:2000", 7: "/dev/ttyUSB3",
                     8: "/ports/COM8", 9: "/ports/COM9", 10: "/ports/COM10"}


def test_a_settings_file_that_is_no_regular_file_is_not_read(tmp_path):
    folder = tmp_path / "Tavro"
    folder.mkdir()
    os.mkfifo(str(folder / "TavroModuleApp.conf"))
    env = {"XDG_CONFIG_HOME": str(tmp_path)}
    done = []
    reader = threading.Thread(target=lambda: done.append(_find.device_of_port(2, env)),
                              daemon=True)
    reader.start()
    reader.join(30)
    assert done == ["/dev/ttyS1"]  # a FIFO nobody writes to would block a plain read


@pytest.mark.parametrize("text, address", [
    ("rfc2217://lab-server:4001", "rfc2217://lab-server:4001"),
    ("tcp://10.0.0.7:04001", "tcp://10.0.0.7:4001"),
    ("tcp://[fe80::1]:23", "tcp://[fe80::1]:23"),
    ("/dev/ttyUSB0", None),
])
def test_network_addresses_as_the_panel_writes_them(text, address):
    assert _find.network_address(text) == address


@pytest.mark.parametrize("text", [
    "ftp://lab:21", "tcp://lab", "tcp://lab:0", "tcp://lab:65536", "tcp://-lab:1",
    "tcp://.lab:1", "tcp://la b:1", "tcp://[lab]:1", "tcp://[::1]1", "rfc2217://:4001",
    "tcp://lab:+1", "tcp://lab:\u0661",
])
def test_malformed_addresses_are_refused(text):
    with pytest.raises(ValueError):
        _find.network_address(text)


@pytest.mark.parametrize("kwargs, error", [
    ({"port": 0}, ValueError),
    ({"port": 101}, ValueError),
    ({"port": "COM2"}, ValueError),
    ({"port": "ttyUSB0"}, ValueError),
    ({"port": "ftp://lab:21"}, ValueError),
    ({"port": True}, TypeError),
    ({"port": 2.0}, TypeError),
    ({"port": 2, "socket": "/run/x.sock"}, TypeError),
])
def test_connect_refuses_what_names_no_port(kwargs, error):
    with pytest.raises(error):
        tavro.connect(**kwargs)
