#!/usr/bin/env bash
# Builds the front end, then configures and builds one of the two C++ trees:
#   release  RelWithDebInfo product build   -> build/release
#   test     ASan + UBSan build with tests and the benchmarks -> build/test
#   frontend only the front end             -> frontend/dist
# The C++ build embeds frontend/dist, so the front end is built first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"
# One compile per core. CMAKE_BUILD_PARALLEL_LEVEL (CMake's own variable)
# lowers it on a machine that other builds share.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# ccache hashes paths relative to the checkout, and the objects hold only
# checkout-relative paths (-ffile-prefix-map, cmake/Toolchain.cmake), so another
# clone of the same sources (CI right after a local build) reuses the objects.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
# Depend mode: ccache takes the headers from the compiler's own dependency
# output instead of running the preprocessor a second time on a miss (a cold
# build spent about a fifth of its compile time there).
export CCACHE_DEPEND=true

# Installs the front end's packages when they are missing or the lock file
# changed, and rebuilds frontend/dist when any of its inputs changed.
build_frontend() {
  local fe="$root/frontend"
  local lock_sum installed_sum="" inputs_sum built_sum=""
  lock_sum="$(sha256sum "$fe/package-lock.json" | cut -d' ' -f1)"
  [ -f "$fe/node_modules/.lock-sha256" ] && installed_sum="$(cat "$fe/node_modules/.lock-sha256")"
  if [ ! -d "$fe/node_modules" ] || [ "$installed_sum" != "$lock_sum" ]; then
    (cd "$fe" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    echo "$lock_sum" >"$fe/node_modules/.lock-sha256"
  fi
  inputs_sum="$(cd "$root" && find frontend/src frontend/tools frontend/public frontend/index.html frontend/package-lock.json \
      frontend/tsconfig.json frontend/vite.config.ts src/shell/commands/commands.tsv \
      src/publication/data src/provider/client/data src/chat/data src/consult_graph/data src/project_read_tools/data \
      -type f -print0 \
    | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
  # The stamp lives outside dist: everything inside dist is embedded and served.
  local stamp="$fe/node_modules/.dist-inputs-sha256"
  [ -f "$stamp" ] && built_sum="$(cat "$stamp")"
  if [ "$inputs_sum" != "$built_sum" ] || [ ! -f "$fe/dist/index.html" ]; then
    (cd "$fe" && npm run --silent build)
    echo "$inputs_sum" >"$stamp"
  fi
}

build_frontend

case "$kind" in
  frontend)
    ;;
  release)
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTAL_MOSK_BUILD_TESTS=OFF -DTAL_MOSK_BUILD_BENCH=ON >/dev/null
    cmake --build "$root/build/release" -j "$jobs"
    ;;
  test)
    cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAL_MOSK_SANITIZE=ON \
      -DTAL_MOSK_BUILD_TESTS=ON -DTAL_MOSK_BUILD_BENCH=ON >/dev/null
    cmake --build "$root/build/test" -j "$jobs"
    ;;
  *)
    echo "usage: scripts/build.sh [release|test|frontend]" >&2
    exit 2
    ;;
esac
