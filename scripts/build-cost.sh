#!/usr/bin/env bash
# Prints what the last build of a tree cost, from its .ninja_log: the total
# time of all compile and link steps and the slowest steps, so a change can
# see what it added. Times are wall seconds of each step as ninja saw them
# (on a busy machine they include waiting for a core).
#
#   bash scripts/build-cost.sh [tree folder] [count]
#   tree folder: default build/test; count: steps to list, default 15
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="${1:-$root/build/test}"
count="${2:-15}"
log="$tree/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-cost: no $log (build the tree first)" >&2
  exit 1
fi
# A step built again replaces its earlier line, as ninja itself reads the log;
# a new log version header restarts the log.
awk -F'\t' -v count="$count" '
  /^# ninja log/ { delete ms; next }
  NF >= 4 { ms[$4] = $2 - $1 }
  END {
    total = 0; compile = 0; link = 0; steps = 0
    for (out in ms) {
      steps++; total += ms[out]
      if (out ~ /\.o$/) compile += ms[out]; else link += ms[out]
    }
    printf "%d steps, %.1f s in all: %.1f s compiling, %.1f s in other steps (links, generators)\n",
      steps, total / 1000, compile / 1000, link / 1000
    printf "slowest %d:\n", count
    cmd = "sort -rn | head -n " count
    for (out in ms) printf "%9.1f s  %s\n", ms[out] / 1000, out | cmd
    close(cmd)
  }' "$log"
