#!/usr/bin/env bash
# tavro-ctl through the running panel prints and exits as it does on its own port: one table of
# commands on the simulated unit, first direct (before the panel starts), then through the panel,
# compared line by line with the times masked, and the same for watches (text, CSV, JSON) that
# end on SIGINT. Then the socket's life: a panel killed with SIGKILL
# leaves its socket file behind and the next panel serves in its place; a second panel leaves a
# live socket alone.
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
CTL="${TAVRO_BIN_DIR:?}/tavro-ctl"
export TAVRO_LSC_ACCESS_CODE=2468013
# The demo unit without A5, so that one module is absent.
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit \
    --modules LC,SL,AT,A0,A1,A2,A3,A4,TL,LA,RP,FW,MC >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"
device="$TAVRO_PORT_DIR/COM2" # the port table's path, as every message names the port

# One command a line, its arguments separated by "|". The moves wait for arrival and the table
# puts back what it changes, so both runs start from the same unit.
cases=(
    "--port|2|status"
    "--port|2|--json|status|A2|A3|SL"
    "--port|2|get|A2"
    "get|A4"
    "--port|2|--json|get|SL"
    "--port|2|get|MC"
    "--port|2|--json|get|RP"
    "--port|2|set|A3|20|--wait"
    "--port|2|get|A3"
    "--port|2|--json|set|LA|7.5|--wait"
    "--port|2|--json|get|LA"
    "--port|2|set|A3|150"
    "--port|2|set|A3|-0.5"
    "--port|2|--json|set|FW|9"
    "--port|2|set|MC|illum1|5000"
    "--port|2|--json|set|RP|90.5"
    "--port|2|get|A5"
    "--port|2|--json|home|A5"
    "--port|2|home|A3|--wait"
    "--port|2|set|LA|5|--wait"
    "--port|2|shutter|A4|close|--wait"
    "--port|2|--json|shutter|A4|open|--wait"
    "--port|2|shutter|A3|close"
    "--port|2|send|;A2:AP?"
    "--port|2|--json|send|;A3:AP?"
    "--port|2|send|;A3:BOGUS"
    "--port|2|status|A5"
    "--port|2|status|A2|A3|--csv"
    "--port|2|status|A5|--csv"
    "--port|2|find"
    "--json|find"
    "-v|--port|2|find"
    "--verbose|--port|2|get|A2"
)

# Through the panel, the line that names it comes first with --verbose only; it is checked and
# taken away here.
panel_line() {
    local panel="$1" args="$2" err="$3"
    case " $args " in
    *" -v "* | *" --verbose "*)
        [ "$(head -n 1 "$err")" = "tavro-ctl: COM2 ($device) is held by the panel (pid $panel); going through it" ] ||
            fail "tavro-ctl $args did not name the panel: $(cat "$err")"
        sed -i 1d "$err"
        ;;
    esac
    if grep -q "going through it" "$err"; then
        fail "tavro-ctl $args named the panel without --verbose"
    fi
}

# The times of status rows (CSV and --watch) and elapsed times of waits, masked.
mask() {
    sed -E 's/after [0-9]+ ms/after N ms/; s/"elapsedMs":[0-9]+/"elapsedMs":N/;
        s/^[0-9]{4}-[0-9T:.+-]+([ ,])/TIME\1/; s/"time":"[^"]*"/"time":"TIME"/' "$@"
}

# Runs the table, writing each command, its exit code, stdout and stderr, masked.
run_table() {
    local out="$1" panel="${2:-}" c code
    : >"$out"
    for c in "${cases[@]}"; do
        IFS='|' read -r -a args <<<"$c"
        set +e
        "$CTL" "${args[@]}" >"$WORK/run.out" 2>"$WORK/run.err"
        code=$?
        set -e
        [ -n "$panel" ] && panel_line "$panel" "${args[*]}" "$WORK/run.err"
        {
            echo "\$ tavro-ctl ${args[*]}"
            echo "exit $code"
            mask "$WORK/run.out"
            sed 's/^/stderr: /' "$WORK/run.err"
        } >>"$out"
    done
}

# Watches: each runs until it has written its first lines, then gets SIGINT. With steady words
# the CSV has a header and a row per module, and no more.
watches=(
    "4|--port|2|status|A2|FW|--watch|0.5"
    "3|--port|2|status|A2|FW|--watch|0.5|--csv"
    "4|--port|2|--json|status|A3|TL|--watch"
)
run_watches() {
    local out="$1" panel="${2:-}" w lines pid code
    : >"$out"
    for w in "${watches[@]}"; do
        IFS='|' read -r -a args <<<"$w"
        lines=${args[0]}
        args=("${args[@]:1}")
        "$CTL" "${args[@]}" >"$WORK/watch.out" 2>"$WORK/watch.err" &
        pid=$!
        for _ in $(seq 1 300); do
            [ "$(wc -l <"$WORK/watch.out")" -ge "$lines" ] && break
            sleep 0.1
        done
        kill -INT "$pid"
        set +e
        wait "$pid"
        code=$?
        set -e
        [ -n "$panel" ] && panel_line "$panel" "${args[*]}" "$WORK/watch.err"
        {
            echo "\$ tavro-ctl ${args[*]} (SIGINT after $lines lines)"
            echo "exit $code"
            mask "$WORK/watch.out"
            sed 's/^/stderr: /' "$WORK/watch.err"
        } >>"$out"
    done
}

run_table "$WORK/direct.txt"
grep -A3 '^\$ tavro-ctl --port 2 set A3 20 --wait$' "$WORK/direct.txt" | grep -q '^A3 arrived after' ||
    fail "the direct run did not move A3: $(cat "$WORK/direct.txt")"
run_watches "$WORK/direct-watch.txt"
grep -q '^TIME,A2,' "$WORK/direct-watch.txt" || fail "the direct watch wrote no CSV row: $(cat "$WORK/direct-watch.txt")"

# The panel logs every line it sends: nothing outside the limits may be among them.
start_serving_panel 2 -log
first=$PANEL
run_table "$WORK/panel.txt" "$PANEL"
diff -u "$WORK/direct.txt" "$WORK/panel.txt" >&2 ||
    fail "tavro-ctl through the panel differs from tavro-ctl on its own port"
run_watches "$WORK/panel-watch.txt" "$PANEL"
diff -u "$WORK/direct-watch.txt" "$WORK/panel-watch.txt" >&2 ||
    fail "a watch through the panel differs from a watch on its own port"
log=$(ls "$WORK"/TavroLogFile_*.txt 2>/dev/null | head -n 1)
[ -n "$log" ] || fail "the panel wrote no debug log"
grep -q ';A3:AP 20.0' "$log" || fail "the debug log does not show the script's command"
# The same values straight on the socket, and more, as a script would send them.
python3 "$CLIENTS" limits "$SOCKET" || fail "the panel took a value outside the limits"
outside=';A3:AP (150|-0|nan|inf)|;AT:AP 100|;LA:AT:AP nan|;RP:[A-Z]+ -?90\.5|;FW:[A-Z]+ [239]|'
outside+=';TL:[A-Z]+ 0|;MC:IL [12],(5000|-1)|;SL:.*(451|3000)'
if grep -Eiq "$outside" "$log"; then
    fail "a value outside the limits reached the unit: $(grep -E "$outside" "$log")"
fi

# A second panel finds the port held; the live socket stays the first panel's.
(cd "$WORK" && exec "$APP") &
second=$!
for _ in $(seq 1 600); do
    [ -n "$(xdotool search --onlyvisible --pid "$second" 2>/dev/null || true)" ] && break
    sleep 0.1
done
[ -n "$(xdotool search --onlyvisible --pid "$second" 2>/dev/null || true)" ] ||
    fail "the second panel showed nothing"
python3 "$CLIENTS" greeting "$SOCKET" | grep -q "\"pid\": $first," ||
    fail "the socket no longer leads to the first panel"
python3 "$CLIENTS" serves "$SOCKET" || fail "the first panel stopped serving"
kill -9 "$second"
wait "$second" 2>/dev/null || true

# SIGKILL leaves the socket file; the next panel replaces it and serves.
kill -9 "$first"
wait "$first" 2>/dev/null || true
[ -S "$SOCKET" ] || fail "no socket file was left by the killed panel"
set +e
"$CTL" -v --port 2 get A2 >"$WORK/run.out" 2>"$WORK/run.err"
code=$?
set -e
[ "$code" -eq 0 ] && [ "$(cat "$WORK/run.out")" = "A2 45.5" ] ||
    fail "tavro-ctl with a stale socket: exit $code, $(cat "$WORK/run.out" "$WORK/run.err")"
grep -q "going through it" "$WORK/run.err" && fail "tavro-ctl went to a dead panel"
start_serving_panel 2
[ "$PANEL" != "$first" ] || fail "the same panel"
out=$("$CTL" -v --port 2 get A2 2>"$WORK/run.err") || fail "tavro-ctl through the new panel failed"
[ "$out" = "A2 45.5" ] || fail "unexpected reading through the new panel: $out"
grep -q "(pid $PANEL); going through it" "$WORK/run.err" ||
    fail "tavro-ctl did not go through the new panel: $(cat "$WORK/run.err")"
echo "PASS"
