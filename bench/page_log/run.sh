#!/bin/sh
# The game log tab following a log that grows by 10,000 lines a second for a minute, beside the
# same tab idle, and one follow tick on a 2 GB sparse log.
# Usage: bench/page_log/run.sh [devserver] [seconds] [lines-per-second]
#   (default build/release/ember-crown-devserver, 60, 10000)
# The server is copied to a temporary file first, so a rebuild meanwhile does not disturb the run;
# playwright-core comes from tools/install-deps.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
server=${1:-$here/../../build/release/ember-crown-devserver}
if [ ! -x "$server" ]; then
  echo "no $server: cmake --preset release && cmake --build --preset release --target ember-crown-devserver" >&2
  exit 1
fi
if [ ! -d "$here/../../tests/e2e/node_modules/playwright-core" ]; then
  echo "no playwright-core under tests/e2e/node_modules: run tools/install-deps.sh" >&2
  exit 1
fi
copy=$(mktemp "${TMPDIR:-/tmp}/ec-devserver.XXXXXX")
trap 'rm -f "$copy"' EXIT INT TERM
cp "$server" "$copy"
chmod +x "$copy"
EC_DEVSERVER=$copy node "$here/bench_page_log.mjs" "${2:-60}" "${3:-10000}"
