#!/usr/bin/env bash
# Builds the product tree and runs every benchmark, printing their figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
for bench in "$root"/build/release/bench/bench_*; do
  [ -x "$bench" ] && "$bench"
done
# The page's benchmarks run in Debian's Chromium.
(cd "$root/frontend" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 ./node_modules/.bin/playwright test -c bench/playwright.config.ts)
