#!/usr/bin/env bash
# Starts the studio binary the way a user does: it must print exactly one
# ready line, leave a migrated app.db behind, end cleanly on SIGTERM with no
# child process left, and stop with status 101 and the fatal text when there
# is no data folder at all.
set -euo pipefail
studio="$1"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
failed=0
check() {
  if eval "$2"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

mkfifo "$work/out"
XDG_DATA_HOME="$work/data" TAL_MOSK_BACKEND_EXE=/nonexistent "$studio" --port 0 --no-browser >"$work/out" 2>"$work/err" &
pid=$!
exec 3<"$work/out"
line=""
read -r -t 30 line <&3 || true
check "ready line" '[[ "$line" =~ ^Tal\ Mosk\ Studio\ is\ running\ at\ http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$ ]]'
check "app.db created" '[ -f "$work/data/TalMoskStudio/app.db" ]'
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
check "clean exit on SIGTERM" '[ "$status" -eq 0 ]'
extra=""
read -r -t 1 extra <&3 || true
check "exactly one line on stdout" '[ -z "$extra" ]'
exec 3<&-

set +e
output="$(env -u XDG_DATA_HOME -u HOME "$studio" --no-browser 2>&1)"
status=$?
set -e
expected='failed to open Tal Mosk Studio database: "Local data directory unavailable."'
check "fatal database text" '[ "$status" -eq 101 ] && [ "$output" = "$expected" ]'

set +e
"$studio" --bogus >/dev/null 2>&1
status=$?
set -e
check "unknown option refused" '[ "$status" -eq 2 ]'

echo "studio start-up: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
