#!/usr/bin/env bash
# Builds the product tree and runs every benchmark, printing their figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
for bench in "$root"/build/release/bench/bench_*; do
  [ -x "$bench" ] && "$bench"
done
# The page's benchmarks run in Chromium against the product build, with the
# mock provider of the test tree as the chat's local server.
if [ -d "$root/build/test" ]; then
  cmake --build "$root/build/test" --target tal-mosk-mock-provider -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  (cd "$root/frontend" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
    TAL_MOSK_STUDIO_BIN="$root/build/release/apps/tal-mosk-studio/tal-mosk-studio" \
    ./node_modules/.bin/playwright test --config bench/playwright.config.ts) \
    || echo "page benchmarks: a goal was not met (figures above)"
else
  echo "page benchmarks: skipped (build the test tree with scripts/build.sh test for tal-mosk-mock-provider)"
fi
