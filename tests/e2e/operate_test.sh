#!/usr/bin/env bash
# The two real binaries together after discovery: the read-back's set commands go out in one
# batch before the first status poll, polls never cut into a batch, and what the operator does
# with mouse and keyboard (a Home click, a command typed into the terminal) reaches the wire and
# shows in the status that follows.
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
export TAVRO_LSC_ACCESS_CODE=2468013
# Homing and the attenuator's move last far longer than typing takes on a loaded machine, so
# the polls that follow still see them.
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit --homing-ms 60000 --speed attenuator=1 >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"

cd "$WORK"
"$APP" -log &
app=$!
id=$(wait_window "^Information$" 60) || fail "discovery did not find the laser system controller"
press "$id" Return
main=$(wait_window "^WZ Module App$" 60) || fail "no main window"
log=$(ls "$WORK"/TavroLogFile_*.txt)

# The log's lines end with CR LF.
logtext() { tr -d '\r' <"$log"; }
# Waits (bounded) until the log has a line matching the pattern.
wait_log() {
    for _ in $(seq 1 300); do
        logtext | grep -q "$1" && return 0
        sleep 0.1
    done
    return 1
}
wait_log "^Sent    : ;FW:SS?" || fail "no status poll"

sent=$(logtext | grep "^Sent" | sed 's/^Sent    : //')
batch=$(printf '%s\n' "$sent" | grep -n "^;AT:AP 10.0$" | cut -d: -f1)
[ -n "$batch" ] || fail "the read-back's set commands were not sent"
expected=$';AT:AP 10.0\n;A2:AP 01C7\n;A4:AP 20.0\n;TL:WL 2\n;LA:AT:AP 5.0\n;RP:PA 12.5'
got=$(printf '%s\n' "$sent" | sed -n "${batch},$((batch + 5))p")
[ "$got" = "$expected" ] || fail "the start-up batch was not sent whole and in order: $got"
printf '%s\n' "$sent" | head -n "$batch" | grep -q "SS?$" && fail "a poll came before the batch"

# The window's geometry: the filter wheel's Home button and the terminal's entry.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" $((1776 + 40)) $((112 + 13)) click 1
wait_log "^Sent    : ;FW:HM$" || fail "the Home click did not reach the wire"
# The wheel homes (bit 1) at the first poll after the click.
for _ in $(seq 1 300); do
    polled=$(logtext | sed -n '/^Sent    : ;FW:HM$/,$p' | grep -m1 -A1 "^Sent    : ;FW:SS?$" |
        sed -n 2p || true)
    [ -n "$polled" ] && break
    sleep 0.1
done
printf '%s\n' "$polled" | grep -qE "^Received\([0-9]*\): (2|3|6|7|10|11|14|15)$" ||
    fail "the first poll after the Home click did not show the wheel homing: $polled"
xdotool mousemove --window "$main" $((5 + 8 + 100)) $((331 + 20 + 12)) click 1
xdotool windowfocus --sync "$main" 2>/dev/null || true
sleep 0.3
xdotool type --delay 20 ";A0:AP 40.0"
xdotool key Return
wait_log "^Sent    : ;A0:AP 40.0$" || fail "the terminal command did not reach the wire"

# The attenuator moves (Motor Active, bit 0) at the first poll after the command, and the wheel
# still homes.
for _ in $(seq 1 300); do
    after=$(logtext | sed -n '/^Sent    : ;A0:AP 40.0$/,$p')
    a0=$(printf '%s\n' "$after" | grep -m1 -A1 "^Sent    : ;A0:SS?$" | sed -n 2p || true)
    fw=$(printf '%s\n' "$after" | grep -m1 -A1 "^Sent    : ;FW:SS?$" | sed -n 2p || true)
    [ -n "$a0" ] && [ -n "$fw" ] && break
    sleep 0.1
done
printf '%s\n' "$a0" | grep -q "^Received([0-9]*): [0-9]*[13579]$" ||
    fail "the first poll after the command did not show the attenuator moving: $a0"
printf '%s\n' "$fw" | grep -qE "^Received\([0-9]*\): (2|3|6|7|10|11|14|15)$" ||
    fail "the wheel no longer homed at the poll after the command: $fw"

# Every exchange in the log is one Sent line followed by one Received line.
logtext | awk '/^Sent/ { if (s) bad = 1; s = 1; next } /^Received/ { if (!s) bad = 1; s = 0 }
    END { exit bad }' || fail "the log's Sent and Received lines do not pair up"
kill "$app"
wait "$app" 2>/dev/null || true
echo "PASS"
