#!/usr/bin/env bash
# The panel holds the unit: tavro-ctl names it and leaves the line alone; once the panel has
# ended, the tool gets the unit.
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
CTL="${TAVRO_BIN_DIR:?}/tavro-ctl"
export TAVRO_LSC_ACCESS_CODE=2468013
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"

cd "$WORK"
"$APP" &
app=$!
# While the box about the laser system controller is up, the panel holds the unit's port.
id=$(wait_window "^Information$" 60) || fail "the panel did not find the unit"

set +e
"$CTL" --port 2 get A3 >"$WORK/ctl.out" 2>"$WORK/ctl.err"
code=$?
set -e
[ "$code" -eq 6 ] || fail "tavro-ctl exited with $code, not 6: $(cat "$WORK/ctl.err")"
grep -q "^tavro-ctl: COM2 (.*) is held by another program: TavroModuleApp (pid $app); not sharing the line$" \
    "$WORK/ctl.err" || fail "the holder is not named: $(cat "$WORK/ctl.err")"
[ -s "$WORK/ctl.out" ] && fail "a result was printed: $(cat "$WORK/ctl.out")"
"$CTL" --json ports | grep -q "\"access\":\"busy\".*\"name\":\"TavroModuleApp\"" ||
    fail "the port table does not show the panel's port busy"

press "$id" Return
kill "$app"
wait "$app" 2>/dev/null || true
out=$("$CTL" --port 2 get A2) || fail "tavro-ctl did not get the unit after the panel ended"
[ "$out" = "A2 45.5" ] || fail "unexpected reading: $out"
echo "PASS"
