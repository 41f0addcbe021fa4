#!/usr/bin/env bash
# SIGTERM and SIGINT end the panel as closing its window does: the exchange under way when the
# signal comes finishes (its Received line follows its Sent line in the debug log), the process
# exits 0, and the port is free for the next program. A box open when the signal comes is
# closed as its own close button does: "No device found" answered No ends the panel, without a
# restart.
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
CTL="${TAVRO_BIN_DIR:?}/tavro-ctl"
export TAVRO_LSC_ACCESS_CODE=2468013
control="$WORK/control"
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit --control "$control" >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"

for signal in TERM INT; do
    echo "delay 0" >"$control"
    rm -f "$WORK"/TavroLogFile_*.txt
    start_serving_panel 2 -log
    log=$(ls "$WORK"/TavroLogFile_*.txt)
    # Every reply now comes after 900 ms, within the panel's response time: a poll of the demo
    # unit's modules spends nearly all its time waiting for replies.
    echo "delay 900" >"$control"
    waiting=""
    for _ in $(seq 1 600); do
        if tr -d '\r' <"$log" | grep -qE '^Received\((8|9)[0-9]{2}\): .'; then
            last=$(tr -d '\r' <"$log" | tail -n 1)
            if [ "${last#Sent    : }" != "$last" ]; then
                waiting=$(tr -d '\r' <"$log" | wc -l)
                kill -s "$signal" "$PANEL"
                break
            fi
        fi
        sleep 0.05
    done
    [ -n "$waiting" ] || fail "SIG$signal: the panel never waited for a delayed reply"

    code=""
    for _ in $(seq 1 600); do kill -0 "$PANEL" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$PANEL" 2>/dev/null && fail "SIG$signal did not end the panel"
    set +e
    wait "$PANEL"
    code=$?
    set -e
    [ "$code" = 0 ] || fail "SIG$signal: the panel exited with $code"

    # The Sent line that waited when the signal came has its Received line, and the log ends
    # with a whole exchange.
    lines=$(tr -d '\r' <"$log")
    after=$(printf '%s\n' "$lines" | sed -n "$((waiting + 1))p")
    printf '%s\n' "$after" | grep -qE '^Received\([0-9]+\): ' ||
        fail "SIG$signal: the exchange under way did not finish: '$after'"
    printf '%s\n' "$lines" | tail -n 1 | grep -qE '^Received\([0-9]+\): ' ||
        fail "SIG$signal: the log does not end with a Received line"
    unpaired=$(printf '%s\n' "$lines" | awk '/^Sent/ { if (open) bad++; open = 1; next }
        /^Received/ { if (!open) bad++; open = 0; next } { bad++ } END { print bad + open }')
    [ "$unpaired" = 0 ] || fail "SIG$signal: the log has $unpaired lines out of pairs"

    # The port is released: the next program opens it directly.
    echo "delay 0" >"$control"
    out=$("$CTL" --port 2 get A3 2>&1) || fail "SIG$signal: the port was not released: $out"
done

mkdir -p "$WORK/none"
(cd "$WORK" && TAVRO_PORT_DIR="$WORK/none" exec "$APP") &
panel=$!
wait_window "^Warning$" 60 >/dev/null || fail "no 'No device found' question"
kill -s TERM "$panel"
for _ in $(seq 1 600); do kill -0 "$panel" 2>/dev/null || break; sleep 0.1; done
kill -0 "$panel" 2>/dev/null && fail "SIGTERM did not end the panel that asked"
set +e
wait "$panel"
code=$?
set -e
[ "$code" = 0 ] || fail "the panel that asked exited with $code"
[ -z "$(panel_pids)" ] || fail "the question was answered Yes: the panel restarted"
echo "PASS"
