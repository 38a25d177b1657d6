#!/usr/bin/env bash
# The demo world: builds a throw-away HOME, a stand-in Mac (EC_HOST_ROOT), a disc image of the
# supported disc and a stand-in port repository, runs the headless setup in it (the whole
# install, from the disc image to a "built" game), then starts the launcher in the same world:
# the window when a display is available, else the development server.
# Nothing outside the world's folder (printed first) is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release >/dev/null
targets=(ec-demo-world ember-crown-devserver)
[ -f launcher/src/shell/window/CMakeLists.txt ] && targets+=(ember-crown-launcher)
cmake --build --preset release --target "${targets[@]}"

world=$(mktemp -d "${TMPDIR:-/tmp}/ember-crown-demo.XXXXXX")
echo "The demo world: $world"
eval "$(build/release/ec-demo-world "$world")"

launcher=build/release/ember-crown-launcher
[ -x "$launcher" ] || launcher=""
if [ -n "$launcher" ]; then
  echo; echo "\$ ember-crown-launcher --prepare --game \"$EC_DEMO_DISC\""
  "$launcher" --prepare --game "$EC_DEMO_DISC" || echo "(the setup ended with code $?)"
fi

echo
if [ -n "$launcher" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$launcher" "$@"
fi
echo "No display: starting the development server; open the address below in a browser." >&2
exec build/release/ember-crown-devserver "$@"
