#!/usr/bin/env bash
# Space really held on the X server at start: the port dialog opens (manual port selection).
# The X server releases keys pressed through XTEST when that client disconnects, so the xdotool
# client stays alive while the panel starts: it holds Space far longer than any start takes and
# is killed once the dialog shows (the panel has read the keys by then).
source "$(dirname "$0")/lib.sh"

cd "$WORK"
xdotool keydown space exec --sync touch "$WORK/space-down" sleep 600 keyup space &
XDO_PID=$!
for _ in $(seq 1 300); do [ -e "$WORK/space-down" ] && break; sleep 0.1; done
[ -e "$WORK/space-down" ] || fail "xdotool did not press Space"
"$APP" &
app=$!

id=$(wait_window "^Select Serial Port$" 60) || fail "no port dialog with Space held"
kill "$XDO_PID" 2>/dev/null || true
xdotool keyup space
press "$id" Escape # Cancel ends the program
for _ in $(seq 1 600); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "cancelling the dialog did not end the program"
wait "$app" || fail "the program ended with an error"
echo "PASS"
