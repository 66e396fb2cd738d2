#!/usr/bin/env bash
# Refreshes docs/screenshots/ from the browser journey: runs
# frontend/e2e/journey.e2e.ts against the studio of the test tree (build it
# first with `bash scripts/build.sh test`), which leaves a screenshot of each
# screen it passes in its output folder, and copies them over the old ones.
# With --copy-only it copies what the last run of the journey left.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shots="$root/frontend/test-results/journey-screens"
if [ "${1:-}" != "--copy-only" ]; then
  (
    cd "$root/frontend"
    export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
    export TAL_MOSK_STUDIO_BIN="${TAL_MOSK_STUDIO_BIN:-$root/build/test/apps/tal-mosk-studio/tal-mosk-studio}"
    ./node_modules/.bin/playwright test e2e/journey.e2e.ts
  )
fi
if ! compgen -G "$shots/*.png" >/dev/null; then
  echo "refresh-screenshots: no screenshots in $shots; run the journey first" >&2
  exit 1
fi
rm -rf "$root/docs/screenshots"
mkdir -p "$root/docs/screenshots"
cp "$shots"/*.png "$root/docs/screenshots/"
echo "refresh-screenshots: $(ls "$root/docs/screenshots" | wc -l) screenshots in docs/screenshots/"
