#!/bin/sh
# The window's transport beside the development server's, both measured by the page's own bridge
# (launcher/ui/js/ipc.js) inside the page: WebKitGTK through WebKitWebDriver, Chromium through
# playwright-core. The two columns differ in engine as well as transport (WebKitGTK + the
# window's IPC vs Chromium + HTTP), so a gap between them is not the transport's alone.
# Start-up figures are the median (and range) of several starts in a world with a mounted disc
# and its art. Usage: bench/window/run.sh [build-dir] [starts]   (default build/release, 5)
# Both executables must be built there (ember-crown-launcher, ember-crown-devserver); the release
# preset gives the representative figures. playwright-core comes from tools/install-deps.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
for exe in ember-crown-launcher ember-crown-devserver; do
  if [ ! -x "$build/$exe" ]; then
    echo "no $build/$exe: cmake --preset release && cmake --build --preset release --target $exe" >&2
    exit 1
  fi
done
if [ ! -d "$here/../../tests/e2e/node_modules/playwright-core" ]; then
  echo "no playwright-core under tests/e2e/node_modules: run tools/install-deps.sh" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1600x1200x24" python3 "$here/bench_window.py" "$build" ${2:+"$2"}
