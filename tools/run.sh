#!/usr/bin/env bash
# Builds the launcher and starts it: the window when a display is available, otherwise the
# development server, which prints the address to open in a browser.
# Arguments are passed on to the launcher (e.g. --view advanced, --game /path/to/disc.iso).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --run
cmake --preset release >/dev/null
targets=(ember-crown-devserver)
[ -f launcher/src/shell/window/CMakeLists.txt ] && targets+=(ember-crown-launcher)
cmake --build --preset release --target "${targets[@]}"
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/release/ember-crown-launcher ]; then
  exec build/release/ember-crown-launcher "$@"
fi
echo "No display: starting the development server; open the address below in a browser." >&2
exec build/release/ember-crown-devserver "$@"
