#!/usr/bin/env bash
# Sets up the machine, builds everything under the sanitizers and runs every
# test: the C++ tests (ctest), the front end's unit tests (Vitest) and the
# browser tests (Playwright with Debian's Chromium against the studio of the
# same sanitizer tree, so the browser flows run under the sanitizers too). The
# benchmarks are compiled in that tree as well, so a change that breaks one
# fails here; the optimised product tree is left to run-studio.sh and
# bench.sh, which saves compiling every library a second time (see
# docs/build-cost.md). Every suite runs even when an earlier one failed; the
# script fails when any did.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" test
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()

# One CTest entry per group of test sources. Half the cores (at least two):
# the tests wait on sockets, child processes and each other, and with a test
# per core those waits cost about twice the CPU for the same wall time (see
# docs/build-cost.md). CTEST_PARALLEL_LEVEL sets it.
cores="$(nproc)"
ctest_jobs="${CTEST_PARALLEL_LEVEL:-$(( cores > 4 ? cores / 2 : 2 ))}"
ctest --test-dir "$root/build/test" --output-on-failure -j "$ctest_jobs" || failed+=(ctest)

(cd "$root/frontend" && ./node_modules/.bin/vitest run) || failed+=(vitest)

# Browser tests never download a browser: they drive /usr/bin/chromium.
(
  cd "$root/frontend"
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
  export TAL_MOSK_STUDIO_BIN="$root/build/test/apps/tal-mosk-studio/tal-mosk-studio"
  ./node_modules/.bin/playwright test
) || failed+=(playwright)

if [ "${#failed[@]}" -ne 0 ]; then
  echo "test: failed suites: ${failed[*]}" >&2
  exit 1
fi
