#!/usr/bin/env bash
# The bash completion of tavro-ctl: what it offers for a table of command lines, and that it
# agrees with the tool (every command and module it offers is one the tool takes, every option
# the tool's --help names is offered).
set -uo pipefail

COMPLETION="${TAVRO_COMPLETION:?}"
CTL="${TAVRO_CTL:?}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$COMPLETION"

# Completes the words (the last one is the word being typed) and prints the offers, sorted.
offers() {
    COMP_WORDS=(tavro-ctl "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _tavro_ctl
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# words typed | expected offers
cases=(
    "|find get help home ports send set shutter status"
    "s|send set shutter status"
    "sh|shutter"
    "get |A0 A1 A2 A3 A4 A5 AT FW LA MC RP SL TL"
    "get a|a0 a1 a2 a3 a4 a5 at"
    "status A2 |A0 A1 A2 A3 A4 A5 AT FW LA RP SL TL"
    "home M|"
    "shutter |A0 A1 A2 A3 A4 A5 AT"
    "shutter A3 |close open"
    "--port 2 shutter a3 c|close"
    "set SL |size theta"
    "set sl t|theta"
    "set MC i|illum1 illum2"
    "set A3 |"
    "set RP -4|"
    "--port |"
    "--timeout 5 g|get"
    "--j|--json"
    "get A3 --w|--wait --watch"
    "status --c|--csv"
    "send |"
)
for c in "${cases[@]}"; do
    typed="${c%%|*}"
    expected="${c#*|}"
    read -r -a words <<<"$typed"
    [[ "$typed" == *" " || -z "$typed" ]] && words+=("")
    actual="$(offers "${words[@]}")"
    [ "$actual" = "$expected" ] || fail "'$typed': offered '$actual', expected '$expected'"
done

# The tool takes every command and module offered: an unknown one is a usage error that names it.
for command in $(offers ""); do
    err="$("$CTL" "$command" --no-such-option 2>&1)"
    [[ "$err" == *"unknown command"* ]] && fail "the tool does not know the command '$command'"
done
for module in $(offers get "") $(offers get a); do
    # A module that reads fails on --watch, after the module names are checked.
    err="$("$CTL" get "$module" --watch 2>&1)"
    [[ "$err" == *"--watch goes with status"* ]] || fail "the tool does not take '$module': $err"
done
help_options="$("$CTL" --help | grep -oE '(^|[[:space:],])--[a-z][a-z-]*' | sed -E 's/^[[:space:],]//' |
    LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//')"
[ "$(offers --)" = "$help_options" ] ||
    fail "options offered '$(offers --)' differ from those --help names '$help_options'"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
