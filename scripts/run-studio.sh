#!/usr/bin/env bash
# Sets up the machine, builds the front end and the product, and starts the
# studio.
# Arguments are passed to tal-mosk-studio.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
exec "$root/build/release/apps/tal-mosk-studio/tal-mosk-studio" "$@"
