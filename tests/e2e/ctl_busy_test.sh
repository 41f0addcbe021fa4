#!/usr/bin/env bash
# The panel holds the unit: tavro-ctl --direct names it and leaves the line alone; without
# --direct the tool goes through the panel once it serves the unit; once the panel has ended,
# the tool gets the unit itself.
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
CTL="${TAVRO_BIN_DIR:?}/tavro-ctl"
export TAVRO_LSC_ACCESS_CODE=2468013
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"

device="$TAVRO_PORT_DIR/COM2" # the port table's path, as every message names the port
cd "$WORK"
"$APP" &
app=$!
# While the box about the laser system controller is up, the panel holds the unit's port.
id=$(wait_window "^Information$" 60) || fail "the panel did not find the unit"

# tavro-ctl --direct leaves the panel's port alone: exit 6, one line naming the holder.
direct_refused() {
    local code
    set +e
    "$CTL" --direct --port 2 get A3 >"$WORK/ctl.out" 2>"$WORK/ctl.err"
    code=$?
    set -e
    [ "$code" -eq 6 ] || fail "tavro-ctl --direct $1 exited with $code, not 6: $(cat "$WORK/ctl.err")"
    [ "$(cat "$WORK/ctl.err")" = "tavro-ctl: COM2 ($device) is held by another program: TavroModuleApp (pid $app); not sharing the line" ] ||
        fail "the holder is not named in one line $1: $(cat "$WORK/ctl.err")"
    [ -s "$WORK/ctl.out" ] && fail "a result was printed $1: $(cat "$WORK/ctl.out")"
    return 0
}
direct_refused "during the box"
"$CTL" --json ports | grep -q "\"access\":\"busy\".*\"name\":\"TavroModuleApp\"" ||
    fail "the port table does not show the panel's port busy"

# With the box answered the panel serves the unit: the tool goes through it, and says so once
# with --verbose only.
press "$id" Return
served=""
for _ in $(seq 1 600); do
    set +e
    "$CTL" --port 2 get A3 >"$WORK/ctl.out" 2>"$WORK/ctl.err"
    code=$?
    set -e
    if [ "$code" -eq 0 ]; then served=1; break; fi
    sleep 0.1
done
[ -n "$served" ] || fail "tavro-ctl did not get A3 through the panel: $code $(cat "$WORK/ctl.err")"
[ -s "$WORK/ctl.err" ] && fail "tavro-ctl was not quiet on success: $(cat "$WORK/ctl.err")"
"$CTL" --verbose --port 2 get A3 >"$WORK/ctl.out" 2>"$WORK/ctl.err" ||
    fail "tavro-ctl --verbose failed through the panel: $(cat "$WORK/ctl.err")"
[ "$(cat "$WORK/ctl.err")" = "tavro-ctl: COM2 ($device) is held by the panel (pid $app); going through it" ] ||
    fail "the panel is not named in one line: $(cat "$WORK/ctl.err")"
grep -Eq '^A3 [0-9]+(\.[0-9]+)?$' "$WORK/ctl.out" && [ "$(wc -l <"$WORK/ctl.out")" -eq 1 ] ||
    fail "unexpected reading through the panel: $(cat "$WORK/ctl.out")"
direct_refused "while the panel serves"

kill "$app"
wait "$app" 2>/dev/null || true
out=$("$CTL" --port 2 get A2) || fail "tavro-ctl did not get the unit after the panel ended"
[ "$out" = "A2 45.5" ] || fail "unexpected reading: $out"
echo "PASS"
