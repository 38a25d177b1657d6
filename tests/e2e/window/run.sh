#!/bin/sh
# The window's end-to-end test: tests/e2e/window/run.sh <build-dir>
set -eu
build=${1:?usage: run.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$build/ember-crown-launcher" ]; then
  echo "run.sh: $build/ember-crown-launcher is missing: build the target ember-crown-launcher" >&2
  exit 2
fi
# The driver's and the launcher's diagnostics, kept for a failure to show.
if [ -z "${EC_WINDOW_LOG:-}" ]; then
  mkdir -p "$build/artifacts"
  EC_WINDOW_LOG="$build/artifacts/window-e2e.log"
  : > "$EC_WINDOW_LOG"
  export EC_WINDOW_LOG
fi
exec xvfb-run -a -s "-screen 0 1600x1200x24" python3 "$here/test_window.py" "$build"
