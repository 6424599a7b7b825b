#!/usr/bin/env bash
# pliv-unattended as the user unit meets it: a file of options with Windows line ends, one the
# shell cannot read, a folder that is mounted late, no file at all. Each failure is in the
# event log with what to fix, and the script waits for the mend instead of ending; pliv is a
# stand-in that prints where it runs and what it was given.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/home/config/pliv" "$work/bin"
printf '#!/bin/sh\npwd\nfor a; do echo "[$a]"; done\n' >"$work/bin/pliv"
chmod +x "$work/bin/pliv"
conf=$work/home/config/pliv/unattended.conf
events=$work/home/state/pliv/pliv-events.log
run() {
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
    PLIV_UNATTENDED_RETRY_SECONDS=0.2 PATH="$work/bin:$PATH" "$script" >"$work/out" 2>"$work/err"
}
# Waits (bounded, not timed) until the event log holds a line matching $1.
await_event() {
  for _ in $(seq 600); do grep -q "$1" "$events" 2>/dev/null && return 0; sleep 0.1; done
  fail "no event matching '$1'; log: $(cat "$events" 2>/dev/null)"
}
# Waits for the script started in the background to end with status 0.
await_end() {
  wait "$1" || fail "pliv-unattended ended with $?: $(cat "$work/err")"
}

# Windows line ends: the folder and options are read as they look.
mkdir -p "$work/logs"
printf "PLIV_OPTIONS='--logger \"%s/logs/a b.csv\"'\r\nPLIV_FOLDER=%s/logs\r\n" "$work" "$work" >"$conf"
run
[ "$(cat "$work/out")" = "$(printf '%s\n' "$work/logs" "[--logger]" "[$work/logs/a b.csv]")" ] ||
  fail "CR LF file: $(cat "$work/out")"

# A folder that comes later: waited for, said so, then pliv starts there.
printf 'PLIV_OPTIONS=--logger\nPLIV_FOLDER=%s/late\n' "$work" >"$conf"
run & pid=$!
await_event "the folder $work/late .* is not there: waiting for it"
mkdir "$work/late"
await_end "$pid"
[ "$(head -1 "$work/out")" = "$work/late" ] || fail "late folder: $(cat "$work/out")"
grep -q "the folder $work/late is there now" "$events" || fail "the folder's arrival is not in the event log"

# A file the shell cannot read: told with what to fix, read again once it is changed.
printf "PLIV_OPTIONS='--logger\nPLIV_FOLDER=%s/logs\n" "$work" >"$conf"
run & pid=$!
await_event "is not a valid shell file .*fix its quoting"
printf "PLIV_OPTIONS='--logger x.csv'\nPLIV_FOLDER=%s/logs\n" "$work" >"$conf"
touch -d '+1 second' "$conf"
await_end "$pid"
[ "$(cat "$work/out")" = "$(printf '%s\n' "$work/logs" "[--logger]" "[x.csv]")" ] || fail "mended file: $(cat "$work/out")"
grep -q "can be read now" "$events" || fail "the mend is not in the event log"

# No file: pliv starts without options, and the event log says how to set it up.
rm "$conf"
run
[ "$(cat "$work/out")" = "$work/home" ] || fail "no file: $(cat "$work/out")"
grep -q "no $conf: pliv starts without options" "$events" || fail "a missing file is not in the event log"
echo "unattended script: ok"
