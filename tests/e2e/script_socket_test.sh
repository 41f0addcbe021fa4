#!/usr/bin/env bash
# Hostile and faulty clients against the real panel's script socket: after each the panel still
# answers a query and still publishes its polls.
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
export TAVRO_LSC_ACCESS_CODE=2468013
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit --control "$WORK/sim.ctl" >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"

start_serving_panel 2
python3 "$CLIENTS" serves "$SOCKET" || fail "the panel does not serve"
for client in garbage long-line half-close "crowd 1000" stalled other-user; do
    read -r -a words <<<"$client"
    set +e
    python3 "$CLIENTS" "${words[0]}" "$SOCKET" "${words[@]:1}" >"$WORK/client.out" 2>&1
    code=$?
    set -e
    cat "$WORK/client.out"
    # Acting as another user needs root; the server's own tests cover the check without it.
    [ "$code" -eq 77 ] && continue
    [ "$code" -eq 0 ] || fail "$client: $(cat "$WORK/client.out")"
    kill -0 "$PANEL" 2>/dev/null || fail "the panel ended after $client"
    python3 "$CLIENTS" serves "$SOCKET" || fail "the panel stopped serving after $client"
done

# A unit that does not answer the poll: tavro-ctl through the panel reports no reply, as it does
# on its own port, and exits with the time-out's code.
CTL="${TAVRO_BIN_DIR:?}/tavro-ctl"
if [ -x "$CTL" ]; then
    echo "silent on" >"$WORK/sim.ctl"
    set +e
    out=$("$CTL" --port 2 --json status A3 2>"$WORK/ctl.err")
    code=$?
    set -e
    echo "silent off" >"$WORK/sim.ctl"
    [ "$code" -eq 5 ] || fail "status of a silent unit through the panel: exit $code, $(cat "$WORK/ctl.err")"
    [ "$out" = '{"kind":"attenuator","module":"A3","replied":false}' ] ||
        fail "status of a silent unit through the panel printed $out"
    [ "$(tail -n 1 "$WORK/ctl.err")" = "tavro-ctl: a module did not reply" ] ||
        fail "status of a silent unit through the panel said $(cat "$WORK/ctl.err")"
    python3 "$CLIENTS" serves "$SOCKET" || fail "the panel stopped serving after the silence"
fi
echo "PASS"
