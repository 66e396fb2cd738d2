#!/usr/bin/env bash
# Starts the studio binary the way a user does and checks what start-up
# leaves behind: a migrated app.db on success, the fatal text and status 101
# when there is no data folder at all.
set -euo pipefail
studio="$1"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT

XDG_DATA_HOME="$data" "$studio"
db="$data/TalMoskStudio/app.db"
test -f "$db" || { echo "app.db was not created"; exit 1; }

set +e
output="$(env -u XDG_DATA_HOME -u HOME "$studio" 2>&1)"
status=$?
set -e
expected='failed to open Tal Mosk Studio database: "Local data directory unavailable."'
if [ "$status" -ne 101 ] || [ "$output" != "$expected" ]; then
  echo "unexpected failure path: status $status, output: $output"
  exit 1
fi
echo "studio start-up: 2 passed, 0 failed"
