#!/usr/bin/env bash
# usage: tools/demo.sh [--keep] [launcher arguments...]
#
# The demo world: builds a throw-away HOME, a stand-in Mac (EC_HOST_ROOT), a disc image of the
# supported disc and a stand-in port repository in a new temporary folder, runs the headless
# setup in it (the whole install, from the disc image to a "built" game), then starts the
# launcher in the same world: the window when a display is available, else the development
# server. Nothing outside the world's folder (printed first) is touched.
#
# The world's folder is removed when the launcher ends (also on Ctrl-C), unless --keep is given
# or EC_DEMO_KEEP=1 is set; then it stays for a look around.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=${EC_DEMO_KEEP:-0}
case "${1:-}" in
  --keep) keep=1; shift ;;
  -h | --help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac

bash tools/install-deps.sh --demo
cmake --preset release >/dev/null
targets=(ec-demo-world ember-crown-devserver)
[ -f launcher/src/shell/window/CMakeLists.txt ] && targets+=(ember-crown-launcher)
cmake --build --preset release --target "${targets[@]}"

world=$(mktemp -d "${TMPDIR:-/tmp}/ember-crown-demo.XXXXXX")
world=$(cd "$world" && pwd)  # absolute, whatever TMPDIR is
case "$world" in
  /*/ember-crown-demo.??????) ;;
  *) echo "demo: unexpected world folder '$world'" >&2; exit 1 ;;
esac
child=""

# Ends the running launcher, if any, then removes the world (only the folder made above).
finish() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then
    echo "The demo world stays in $world (remove it with: rm -rf '$world')" >&2
  elif [ -d "$world" ]; then
    chmod -R u+w -- "$world" 2>/dev/null || true  # read-only folders of the mounted disc
    rm -rf -- "$world"
    echo "Removed the demo world $world" >&2
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command in the background and waits for it, so that a signal to this script reaches
# the trap at once (and through it the command) instead of after the command ends.
run() {
  "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return "$status"
}

echo "The demo world: $world"
eval "$(build/release/ec-demo-world "$world")"

launcher=build/release/ember-crown-launcher
[ -x "$launcher" ] || launcher=""
if [ -n "$launcher" ]; then
  echo; echo "\$ ember-crown-launcher --prepare --game \"$EC_DEMO_DISC\""
  run "$launcher" --prepare --game "$EC_DEMO_DISC" || echo "(the setup ended with code $?)"
fi

echo
if [ -n "$launcher" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  run "$launcher" "$@"
else
  echo "No display: starting the development server; open the address below in a browser." >&2
  run build/release/ember-crown-devserver "$@"
fi
