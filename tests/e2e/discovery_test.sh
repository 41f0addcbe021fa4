#!/usr/bin/env bash
# The two real binaries together: the simulated full unit behind a silent port, and the panel
# finding it at start (the box about the laser system controller ends the discovery).
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
export TAVRO_LSC_ACCESS_CODE=2468013
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"

cd "$WORK"
"$APP" -log &
app=$!
wait_window "^Tavro Message$" 60 >/dev/null || fail "no progress window"
id=$(wait_window "^Information$" 60) || fail "discovery did not find the laser system controller"
press "$id" Return

log=$(ls "$WORK"/TavroLogFile_*.txt)
grep -q "^Received([0-9]*): WZ,Laser System Controller" "$log" || fail "no controller reply in the log"
grep -q "^Sent    : ;MC:ID?" "$log" || fail "the module controller was not probed"
grep -q "^Sent    : ;LC:SEC \*\*\*\*\*\*\*" "$log" || fail "no masked unlock in the log"
grep -q "2468013" "$log" && fail "the access code is in the log"
kill "$app"
wait "$app" 2>/dev/null || true
echo "PASS"
