#!/usr/bin/env python3
"""Measurements for bench/python-client: the Python package beside tavro-ctl's client code.

    python_client.py get SOCKET CLIENT_BENCH ROUNDS N
        one `get A2` on an open connection, N a round, ROUNDS rounds that alternate between
        the package and CLIENT_BENCH (panel_client_bench: tavro-ctl's PanelClient); the medians
        in ms
    python_client.py import RUNS
        `import tavro` and `import json`, each timed inside RUNS fresh interpreters taken in
        turn; the medians in ms

One "key value" a line. The package is the source tree's (python/).
"""
import os
import statistics
import subprocess
import sys
import time

PACKAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python")


def gets(socket_path, client_bench, rounds, n):
    sys.path.insert(0, PACKAGE)
    import tavro

    package, client = [], []
    with tavro.connect(socket=socket_path) as unit:
        for _ in range(20):
            unit.get("A2")
        for _ in range(rounds):
            run = subprocess.run([client_bench, socket_path, str(n), "A2"],
                                 stdout=subprocess.PIPE, universal_newlines=True, check=True)
            client += [float(t) / 1000.0 for t in run.stdout.split()]
            for _ in range(n):
                start = time.perf_counter()
                reading = unit.get("A2")
                package.append((time.perf_counter() - start) * 1000.0)
                if reading != 45.5:
                    raise SystemExit("get A2 read %r" % (reading,))
    print("package_get_ms %.4f" % statistics.median(package))
    print("client_get_ms %.4f" % statistics.median(client))
    print("gets %d" % len(package))


TIMED = "import time; t = time.perf_counter(); import %s; print(time.perf_counter() - t)"


def imports(runs):
    env = dict(os.environ, PYTHONPATH=PACKAGE)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    # The first import compiles the package; the measured ones read the compiled files, as
    # every import after an installation does.
    subprocess.run([sys.executable, "-c", "import tavro"], env=env, check=True)
    times = {"tavro": [], "json": []}
    for _ in range(runs):
        for module in times:
            run = subprocess.run([sys.executable, "-c", TIMED % module], env=env,
                                 stdout=subprocess.PIPE, universal_newlines=True, check=True)
            times[module].append(float(run.stdout) * 1000.0)
    for module, t in times.items():
        print("import_%s_ms %.3f" % (module, statistics.median(t)))


if __name__ == "__main__":
    if sys.argv[1] == "get":
        gets(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        imports(int(sys.argv[2]))
