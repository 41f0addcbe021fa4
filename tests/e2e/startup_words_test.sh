#!/usr/bin/env bash
# What the panel says on standard error at start, and that it starts anyway: arguments it does
# not know (near misses of the log switch among them, which switch nothing on), a [Ports] entry
# it leaves out, and a FIFO in place of the settings file, which it must not wait on.
source "$(dirname "$0")/lib.sh"

SIM="${TAVRO_BIN_DIR:?}/tavro-unit-sim"
CTL="$TAVRO_BIN_DIR/tavro-ctl"
export TAVRO_LSC_ACCESS_CODE=2468013
export XDG_CONFIG_HOME="$WORK/config"
settings="$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf"
mkdir -p "$(dirname "$settings")"
"$SIM" --port-dir "$TAVRO_PORT_DIR" --demo-unit >"$WORK/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; cleanup' EXIT
wait_sim_port "$WORK/sim.out" 2 || fail "the simulator did not start"
cd "$WORK"

# Starts the panel with the arguments given, waits for the box that reports the laser system
# controller (the search found the unit), ends the panel and leaves its standard error in
# $WORK/panel.err.
start_and_find() {
    "$APP" "$@" 2>"$WORK/panel.err" &
    local app=$!
    wait_window "^Information$" 60 >/dev/null || fail "the panel did not find the unit ($*)"
    kill "$app"
    wait "$app" 2>/dev/null || true
}

printf '[Ports]\n13=bogus\n' >"$settings"
chmod 600 "$settings"
start_and_find --bogus -logx log --log
for word in --bogus -logx log --log; do
    hint=""
    [ "$word" = --bogus ] || hint=" (the debug log is -log or /log)"
    grep -qxF "TavroModuleApp: unknown argument '$word', left out$hint; see TavroModuleApp --help" \
        "$WORK/panel.err" || fail "'$word' is not named: $(cat "$WORK/panel.err")"
done
grep -qxF "TavroModuleApp: the settings file $settings, group [Ports]: 13=bogus: not an address (rfc2217://HOST:PORT, tcp://HOST:PORT or an absolute device path); the entry is left out" \
    "$WORK/panel.err" || fail "the [Ports] entry left out is not named: $(cat "$WORK/panel.err")"
compgen -G "$WORK/TavroLogFile_*" >/dev/null && fail "a near miss of -log switched the log on"

rm -f "$settings"
mkfifo "$settings"
start_and_find
[ "$(grep -c "settings file" "$WORK/panel.err")" = 1 ] &&
    grep -qxF "TavroModuleApp: the settings file $settings is a FIFO, not a regular file; it is not read" \
        "$WORK/panel.err" || fail "the FIFO is not named once: $(cat "$WORK/panel.err")"
# The tool neither: it lists the ports and names the FIFO once.
timeout 60 "$CTL" ports >/dev/null 2>"$WORK/ctl.err" || fail "tavro-ctl ports failed or hung"
[ "$(cat "$WORK/ctl.err")" = "tavro-ctl: warning: the settings file $settings is a FIFO, not a regular file; it is not read" ] ||
    fail "tavro-ctl ports said: $(cat "$WORK/ctl.err")"
echo "PASS"
