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

# The ports --port may name: a port directory with COM2 (mapped away below to a missing
# device), COM3 and a dangling COM7, and a settings file that maps 5 and 9 to network servers and
# holds entries the tool leaves out.
work="$(mktemp -d "${TMPDIR:-/tmp}/tavro-completion.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TAVRO_PORT_DIR="$work/ports" XDG_CONFIG_HOME="$work/config"
mkdir -p "$TAVRO_PORT_DIR" "$XDG_CONFIG_HOME/Tavro"
touch "$TAVRO_PORT_DIR/COM2" "$TAVRO_PORT_DIR/COM3"
ln -s "$work/gone" "$TAVRO_PORT_DIR/COM7"
printf '%s\n' '[General]' '5=tcp://127.0.0.1:1' '[Ports]' '5 = rfc2217://lab-server:4001' \
    '9=tcp://127.0.0.1:9' '2=/dev/no-such-device' '13=bogus' '101=tcp://127.0.0.1:2' \
    '[Other]' '11=tcp://127.0.0.1:3' >"$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf"

# words typed | expected offers
cases=(
    "|find get help home panels ports send set shutter status"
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
    "--port |3 5 7 9 rfc2217://lab-server:4001 tcp://127.0.0.1:9"
    "--port r|rfc2217://lab-server:4001"
    "--port rfc2217:|//lab-server:4001"
    "--port rfc2217://la|//lab-server:4001"
    "--port tcp://127.0.0.1:|9"
    "--port rfc2217://lab-server:4001 g|get"
    "--port tcp://127.0.0.1:9 shutter |A0 A1 A2 A3 A4 A5 AT"
    "help |find get home panels ports send set shutter status"
    "--timeout 5 g|get"
    "--j|--json"
    "get A3 --w|--wait --watch"
    "status --c|--csv"
    "send |"
)
for c in "${cases[@]}"; do
    typed="${c%%|*}"
    expected="${c#*|}"
    # As bash splits them: at blanks, and ':' a word of its own.
    read -r -a words <<<"${typed//:/ : }"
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

# The numbers and addresses offered after --port are the ports tavro-ctl ports lists (which
# dials each address: only closed ports of 127.0.0.1 here).
sed -i 's|^5 = rfc2217://lab-server:4001$|5=rfc2217://127.0.0.1:1|' "$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf"
offered="$(offers --port "" | tr ' ' '\n')"
listed="$("$CTL" ports --json 2>/dev/null)"
[ "$(grep -E '^[0-9]+$' <<<"$offered" | LC_ALL=C sort)" = \
    "$(grep -oE '"port":[0-9]+' <<<"$listed" | cut -d: -f2 | LC_ALL=C sort)" ] ||
    fail "port numbers offered '$offered' differ from tavro-ctl ports: $listed"
[ "$(grep -E '://' <<<"$offered" | LC_ALL=C sort)" = \
    "$(grep -oE '"path":"[a-z0-9]+://[^"]*"' <<<"$listed" | cut -d'"' -f4 | LC_ALL=C sort)" ] ||
    fail "addresses offered '$offered' differ from tavro-ctl ports: $listed"
# A FIFO in place of the settings file is not read: completing does not wait on it.
rm "$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf"
mkfifo "$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf"
fifo_offers="$(timeout 10 bash -c 'source "$1"; COMP_WORDS=(tavro-ctl --port ""); COMP_CWORD=2
    _tavro_ctl; echo "${COMPREPLY[*]}"' _ "$COMPLETION")" || fail "completing --port hangs on a FIFO"
[ "$fifo_offers" = "2 3 7" ] || fail "with the settings file a FIFO, --port offers '$fifo_offers'"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
