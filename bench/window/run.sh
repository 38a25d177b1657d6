#!/bin/sh
# Window vs development server transport figures: bench/window/run.sh [build-dir]
# Both executables must be built in the build folder (ember-crown-launcher, ember-crown-devserver);
# an optimised build (the release preset) gives the representative figures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
exec xvfb-run -a -s "-screen 0 1600x1200x24" python3 "$here/bench_window.py" "$build"
