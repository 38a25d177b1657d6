#!/usr/bin/env bash
# Installs the Debian packages the launcher needs.
#
#   tools/install-deps.sh            everything: the build, the tests, the benchmarks, the fuzz
#                                    targets and the browser tests (what tools/test.sh runs)
#   tools/install-deps.sh --run      only what tools/run.sh needs: the release build and the
#                                    programs the launcher starts
#   tools/install-deps.sh --demo     --run, and what tools/demo.sh's world is made with
#   tools/install-deps.sh --release  --run, and what tools/release.sh and tools/make-icons.sh use
#
# Idempotent: packages already present are skipped, so a second run costs one dpkg query.
set -euo pipefail

usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }

set_name=all
case "${1:-}" in
  "") ;;
  --run) set_name=run ;;
  --demo) set_name=demo ;;
  --release) set_name=release ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

# The release build (CMake finds GoogleTest and Google Benchmark even there), the window's
# libraries and font, and the programs the launcher runs (git for the sources, zsh for the
# port's build scripts).
run_packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev zlib1g-dev libpng-dev libdeflate-dev libsodium-dev libcurl4-openssl-dev
  libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin
  libfmt-dev
  fonts-inter-variable
  zsh git curl
)
# The demo world's disc image is made with xorriso, and its stand-in hdiutil is a python3 script.
demo_packages=(xorriso python3)
# A release is signed with minisign, and its manifest and notes are written by python3; the icons
# are drawn from their SVG by rsvg-convert.
release_packages=(minisign python3 librsvg2-bin)
# Formatting, the sanitizer and fuzz builds, the window under Xvfb, the browser tests and the
# independent tools the tests check the launcher's files with.
test_packages=(
  clang-format clang-19 libclang-rt-19-dev
  googletest webkit2gtk-driver
  xvfb xauth chromium minisign openssl zip unzip pngcheck netpbm
  icoutils python3-pil x11-utils
)

packages=("${run_packages[@]}")
case "$set_name" in
  demo) packages+=("${demo_packages[@]}") ;;
  release) packages+=("${release_packages[@]}") ;;
  all)
    packages+=("${demo_packages[@]}" "${release_packages[@]}" "${test_packages[@]}")
    # The machine image ships Node.js with its own npm; Debian's nodejs only when neither is there.
    command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
    ;;
esac

# One query for every package; unknown names are simply not listed as installed.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's browser tests drive Debian's Chromium through playwright-core (no browser download)
# and check accessibility with axe-core; the Steam tests read shortcuts.vdf with steam-shortcut-editor.
if [ "$set_name" = all ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  if [ -f "$here/tests/e2e/package.json" ] && { [ ! -d "$here/tests/e2e/node_modules/playwright-core" ] ||
    [ ! -d "$here/tests/e2e/node_modules/steam-shortcut-editor" ] ||
    [ ! -d "$here/tests/e2e/node_modules/axe-core" ]; }; then
    (cd "$here/tests/e2e" && npm install --no-audit --no-fund --silent)
  fi
fi
