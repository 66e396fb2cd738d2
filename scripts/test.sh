#!/usr/bin/env bash
# Sets up the machine, builds everything under the sanitizers and runs every
# test; the product build (with the benchmarks) is compiled too, so a change
# that breaks it fails here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
bash "$root/scripts/build.sh" test
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$root/build/test" --output-on-failure -j "$(nproc)"
