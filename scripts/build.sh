#!/usr/bin/env bash
# Configures and builds one of the two build trees:
#   release  RelWithDebInfo product build   -> build/release
#   test     ASan + UBSan build with tests  -> build/test
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"
jobs="$(nproc)"

case "$kind" in
  release)
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTAL_MOSK_BUILD_TESTS=OFF -DTAL_MOSK_BUILD_BENCH=ON >/dev/null
    cmake --build "$root/build/release" -j "$jobs"
    ;;
  test)
    cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAL_MOSK_SANITIZE=ON \
      -DTAL_MOSK_BUILD_TESTS=ON -DTAL_MOSK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$root/build/test" -j "$jobs"
    ;;
  *)
    echo "usage: scripts/build.sh [release|test]" >&2
    exit 2
    ;;
esac
