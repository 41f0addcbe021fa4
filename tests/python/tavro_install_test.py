"""The README's install command for machines without a package index: into a fresh virtual
environment that sees the system's packages (Debian's python3-setuptools and python3-wheel),
with no index and no download, the package builds and imports."""
import os
import re
import shlex
import shutil
import subprocess
import sys

import harness


def offline_command():
    """The README's one pip command that needs no index, as its words."""
    with open(os.path.join(harness.SOURCE, "README.md")) as f:
        lines = [line.strip() for line in f if "pip install" in line and "--no-index" in line]
    assert len(lines) == 1, lines
    return shlex.split(lines[0])


def test_the_offline_install_into_a_fresh_venv(tmp_path):
    words = offline_command()
    assert words[-1] == "./python", words
    # A copy of the source: a build writes into the folder it is given.
    work = tmp_path / "checkout"
    work.mkdir()
    shutil.copytree(os.path.join(harness.SOURCE, "python"), str(work / "python"),
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    env["PIP_CONFIG_FILE"] = os.devnull  # no index or links from this machine's pip settings
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, env=env)
    python = str(venv / "bin" / "python")
    # The command as documented, run by the environment's own pip.
    pip = [i for i, w in enumerate(words) if os.path.basename(w) == "pip"]
    assert pip, words
    command = [python, "-m", "pip"] + words[pip[0] + 1:]
    run = subprocess.run(command, cwd=str(work), env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)
    assert run.returncode == 0, run.stdout
    shown = subprocess.run(
        [python, "-c", "import tavro, os; print(tavro.__version__); print(tavro.__file__); "
         "print(os.path.exists(os.path.join(os.path.dirname(tavro.__file__), 'py.typed')))"],
        cwd=str(tmp_path), env=env, stdout=subprocess.PIPE, universal_newlines=True,
        check=True).stdout.split("\n")
    with open(os.path.join(harness.SOURCE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(TavroModuleApp VERSION ([0-9.]+)", f.read()).group(1)
    assert shown[0] == version
    assert shown[1].startswith(str(venv)), shown
    assert shown[2] == "True"
