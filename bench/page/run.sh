#!/bin/sh
# The page under a flood of build output: 200,000 "rebuild-line" events through the development
# server into the launcher page in Chromium, beside the time they take to reach a bare page.
# Usage: bench/page/run.sh [build-dir] [count] [runs]   (default build/release, 200000, 3)
# ember-crown-devserver and ec-demo-world must be built there; playwright-core comes from
# tools/install-deps.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
for exe in ember-crown-devserver ec-demo-world; do
  if [ ! -x "$build/$exe" ]; then
    echo "no $build/$exe: cmake --build --preset release --target $exe" >&2
    exit 1
  fi
done
if [ ! -d "$here/../../tests/e2e/node_modules/playwright-core" ]; then
  echo "no playwright-core under tests/e2e/node_modules: run tools/install-deps.sh" >&2
  exit 1
fi
EC_DEVSERVER=$(cd "$build" && pwd)/ember-crown-devserver exec node "$here/bench_page.mjs" "${2:-200000}" "${3:-3}"
