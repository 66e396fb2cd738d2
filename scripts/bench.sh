#!/usr/bin/env bash
# Builds the product tree and runs every benchmark, printing their figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
for bench in "$root"/build/release/bench/bench_*; do
  [ -x "$bench" ] && "$bench"
done
# The project page in Chromium against the release studio.
(cd "$root/frontend" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
  TAL_MOSK_STUDIO_BIN="$root/build/release/apps/tal-mosk-studio/tal-mosk-studio" \
  ./node_modules/.bin/playwright test -c playwright.bench.config.ts)
