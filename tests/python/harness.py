"""The real programs for the package's tests: the simulated unit, and the panel on it under the
X server ctest runs under, with its debug log as the witness of what went on the wire.

Nothing here uses the package: the tests' set-up must not share a fault with what they test.
"""
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest

BIN = os.environ.get("TAVRO_BIN_DIR", "")
SOURCE = os.environ.get("TAVRO_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
                            __file__)))))
STRICT = bool(os.environ.get("TAVRO_TEST_STRICT"))
BOUND = 60.0  # seconds any one wait may take on a loaded machine
ACCESS_CODE = "2468013"


def need(condition, why):
    """Skips without what the test needs, except under scripts/test, where it is a failure."""
    if not condition:
        if STRICT:
            pytest.fail("%s (scripts/install-deps installs it; scripts/test runs under Xvfb)"
                        % why)
        pytest.skip(why)


def need_display():
    need(BIN and os.path.isfile(os.path.join(BIN, "TavroModuleApp")),
         "TAVRO_BIN_DIR does not hold the panel")
    need(os.environ.get("DISPLAY"), "no X display (run under xvfb-run)")
    need(shutil.which("xdotool"), "xdotool missing")


def wait_for(condition, what, bound=BOUND):
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %.0f s" % (what, bound))
        time.sleep(0.05)


def greeting(path, bound=5.0):
    """The greeting on a socket (a plain connection), or None when nobody answers."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(bound)
    try:
        s.connect(path)
        data = b""
        while b"\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                return None
            data += chunk
        return json.loads(data.split(b"\n", 1)[0])
    except (OSError, ValueError):
        return None
    finally:
        s.close()


def environment(work, runtime=None, port_dir=None, tmpdir=None):
    """The environment of a panel or a simulator: its own port, runtime and settings
    directories; without a runtime directory, TMPDIR (default `work`) holds the fallback."""
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env["TAVRO_LSC_ACCESS_CODE"] = ACCESS_CODE
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    if port_dir:
        env["TAVRO_PORT_DIR"] = port_dir
    if runtime:
        env["XDG_RUNTIME_DIR"] = runtime
    else:
        env.pop("XDG_RUNTIME_DIR", None)
        env["TMPDIR"] = tmpdir or work
    return env


class Simulator:
    """tavro-unit-sim with its unit on COM2 of its own port directory."""

    def __init__(self, work, *args):
        self.port_dir = os.path.join(work, "ports")
        os.makedirs(self.port_dir, exist_ok=True)
        self.output = os.path.join(work, "sim.out")
        self.control = os.path.join(work, "sim.control")
        with open(self.output, "w") as out:
            self.proc = subprocess.Popen(
                [os.path.join(BIN, "tavro-unit-sim"), "--port-dir", self.port_dir,
                 "--demo-unit", "--control", self.control] + list(args),
                stdout=out, stderr=subprocess.STDOUT,
                env=environment(work, port_dir=self.port_dir))
        wait_for(lambda: self.proc.poll() is not None or re.search(
            r"^COM2 -> .*\(unit\)", open(self.output).read(), re.M), "the simulator's COM2")
        assert self.proc.poll() is None, open(self.output).read()
        self.device = os.path.join(self.port_dir, "COM2")

    def command(self, line):
        """A fault of the simulator's control FIFO: "vanish 2", "silent on", ..."""
        with open(self.control, "w") as fifo:
            fifo.write(line + "\n")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(BOUND)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, universal_newlines=True).stdout.split()


class Panel:
    """TavroModuleApp with its debug log, on the unit of a simulator, serving it on its socket.

    `runtime` is the XDG_RUNTIME_DIR it serves in; without one it serves in the private
    fallback directory under `tmpdir` (its TMPDIR, default `work`)."""

    def __init__(self, work, sim, runtime=None, tmpdir=None):
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.folder = runtime or os.path.join(tmpdir or work, "tavro-%d" % os.getuid())
        env = environment(work, runtime, sim.port_dir, tmpdir)
        self.output = os.path.join(work, "panel.out")
        with open(self.output, "w") as out:
            self.proc = subprocess.Popen([os.path.join(BIN, "TavroModuleApp"), "-log"],
                                         cwd=work, env=env, stdout=out,
                                         stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self.socket = None
        try:
            self.socket = wait_for(self._served, "the panel (pid %d) serving its unit" % self.pid,
                                   2 * BOUND)
        except BaseException:
            self.stop()
            raise

    def _served(self):
        assert self.proc.poll() is None, "the panel ended: %s" % open(self.output).read()
        # The box that reports the laser system controller ends discovery.
        for box in xdotool("search", "--all", "--onlyvisible", "--pid", str(self.pid),
                           "--name", "^Information$"):
            if subprocess.run(["xdotool", "windowactivate", "--sync", box],
                              stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["xdotool", "windowfocus", "--sync", box],
                               stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"])
        for path in glob.glob(os.path.join(glob.escape(self.folder), "tavro*.sock")):
            hello = greeting(path)
            if hello and hello.get("pid") == self.pid:
                return path
        return None

    def log(self):
        logs = glob.glob(os.path.join(glob.escape(self.work), "TavroLogFile_*.txt"))
        assert len(logs) == 1, "the panel's debug log: %r" % logs
        with open(logs[0], encoding="latin-1") as f:
            return f.read()

    def sent(self, since=0):
        """The commands the log shows as sent, from offset `since` of the log on."""
        return re.findall(r"^Sent    : (.*)$", self.log()[since:], re.M)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def replay_log(path, exchanges):
    """A debug log for the simulator's --replay: (command, reply, times) recorded in order."""
    with open(path, "w") as f:
        for command, reply, times in exchanges:
            f.write(("Sent    : %s\nReceived(0): %s\n" % (command, reply)) * times)
    return path
