# Shared helpers of the end-to-end tests: a private port directory and working directory, the
# panel's processes, and X windows found by title.
set -euo pipefail

# Without a display or xdotool the test is skipped (77), except under scripts/test
# (TAVRO_TEST_STRICT=1), where everything the tests need is installed and a gap is a failure.
skip() {
    if [ -n "${TAVRO_TEST_STRICT:-}" ]; then
        echo "FAIL: $* (scripts/install-deps installs it; scripts/test runs under Xvfb)" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}
[ -n "${DISPLAY:-}" ] || skip "no X display (run under xvfb-run)"
command -v xdotool >/dev/null || skip "xdotool missing"

APP="${TAVRO_BIN_DIR:?}/TavroModuleApp"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tavro-e2e.XXXXXX")"
export TAVRO_PORT_DIR="$WORK/ports"
mkdir -p "$TAVRO_PORT_DIR"
unset QT_QPA_PLATFORM
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

# Every panel process started from this test's working directory.
panel_pids() {
    local p
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/exe" 2>/dev/null)" = "$(readlink -f "$APP")" ] &&
            [ "$(readlink "$p/cwd" 2>/dev/null)" = "$WORK" ]; then
            echo "${p#/proc/}"
        fi
    done
}

cleanup() {
    local pid
    for pid in $(panel_pids); do kill -9 "$pid" 2>/dev/null || true; done
    [ -n "${XDO_PID:-}" ] && kill "$XDO_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# Waits (bounded) for a window whose title matches, prints its id.
wait_window() {
    local title="$1" seconds="${2:-30}" id
    for _ in $(seq 1 $((seconds * 10))); do
        id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    echo "window '$title' did not appear" >&2
    return 1
}

# Waits (bounded) until the simulator, its standard output in the file given, has reported its
# unit's port COMn and so has it ready.
wait_sim_port() {
    local out="$1" port="$2"
    for _ in $(seq 1 600); do
        grep -q "^COM$port -> .*(unit)" "$out" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the simulator did not report its unit port COM$port" >&2
    return 1
}

# Focuses a window and types keys into it through XTEST.
press() {
    local id="$1"; shift
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    xdotool key --clearmodifiers "$@"
}

fail() { echo "FAIL: $*" >&2; exit 1; }

# The panel's script socket: a private runtime directory, and the clients of script_clients.py.
export XDG_RUNTIME_DIR="$WORK/run"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
CLIENTS="$(dirname "${BASH_SOURCE[0]}")/script_clients.py"

# Starts the panel in $WORK on the unit of COMn, answers the box that reports the laser system
# controller, and waits (bounded) until it serves the unit on its socket. Sets PANEL (its pid)
# and SOCKET. Further arguments go to the panel.
start_serving_panel() {
    local port="$1" id _
    shift
    command -v python3 >/dev/null || skip "python3 missing"
    SOCKET=$(python3 "$CLIENTS" socket-for "$TAVRO_PORT_DIR/COM$port")
    (cd "$WORK" && exec "$APP" "$@") &
    PANEL=$!
    id=$(wait_window "^Information$" 60) || fail "the panel did not find the unit"
    press "$id" Return
    for _ in $(seq 1 600); do
        if python3 "$CLIENTS" greeting "$SOCKET" 2>/dev/null | grep -q "\"pid\": $PANEL,"; then
            return 0
        fi
        sleep 0.1
    done
    fail "the panel (pid $PANEL) does not serve on $SOCKET"
}
