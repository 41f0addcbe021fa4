#!/usr/bin/env bash
# With no unit attached, answering Yes to "No device found..." ends the process and starts a new
# one of the same executable without arguments (so without the log switch).
source "$(dirname "$0")/lib.sh"

cd "$WORK"
"$APP" -log &
first=$!

id=$(wait_window "^Warning$") || fail "no 'No device found' question"
ls "$WORK"/TavroLogFile_*.txt >/dev/null 2>&1 || fail "the log switch created no file"
press "$id" Return # Yes is the default button

for _ in $(seq 1 600); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the first process did not end"
wait "$first" || fail "the first process ended with an error"

second=""
for _ in $(seq 1 600); do
    second=$(panel_pids | grep -vx "$first" | head -n 1 || true)
    [ -n "$second" ] && break
    sleep 0.1
done
[ -n "$second" ] || fail "no new process started"
args=$(tr '\0' ' ' <"/proc/$second/cmdline")
[ "$args" = "$(readlink -f "$APP") " ] || [ "$args" = "$APP " ] ||
    fail "the new process has arguments: '$args'"

# The new process repeats the start-up: it asks again; No ends it.
id=$(wait_window "^Warning$") || fail "the new process did not start up"
press "$id" n
for _ in $(seq 1 600); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "No did not end the new process"
[ "$(ls "$WORK"/TavroLogFile_*.txt | wc -l)" = 1 ] || fail "the new process wrote a log"
echo "PASS"
