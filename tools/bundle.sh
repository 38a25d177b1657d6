#!/usr/bin/env bash
# Makes "Ember Crown Launcher.app" from the release build (the target `bundle`, cmake/Bundle.cmake)
# and prints where it is: build/release/Ember Crown Launcher.app.
#
#   tools/bundle.sh [--out FOLDER] [--version V] [--public-key FILE] [--base-url URL]
#                   [--build-dir DIR]
#
#   --out FOLDER       also put the bundle into FOLDER (e.g. an Applications folder); a bundle of
#                      the launcher already there is replaced, anything else of that name is kept
#   --version V        the version of the launcher in the bundle (default: the project's)
#   --public-key FILE  the minisign public key (minisign.pub) the bundle's updates must be signed
#                      with (default: the build's EC_UPDATE_PUBKEY)
#   --base-url URL     the release feed the bundle reads (default: the build's EC_UPDATE_BASE)
#   --build-dir DIR    a configured build folder instead of the release preset's (tests use
#                      their own, whose bundle also carries the development server)
#
# --version, --public-key and --base-url hold for this bundle only: the build folder is
# configured with them, the bundle built, and the folder configured back as it was. Nothing but
# the bundle's own programs is compiled or linked again, so the build's other programs (and the
# next build there) keep the build's own version and key.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
name="Ember Crown Launcher.app"

usage() { sed -n '2,19s/^# \{0,1\}//p' "$0"; }
die() {
  echo "bundle: $*" >&2
  exit 1
}

out="" version="" public_key="" base_url="" build_dir=""
while (($#)); do
  case "$1" in
    --out | --version | --public-key | --base-url | --build-dir)
      [ $# -ge 2 ] || { usage >&2; die "$1 needs a value"; }
      case "$1" in
        --out) out=$2 ;;
        --version) version=$2 ;;
        --public-key) public_key=$2 ;;
        --base-url) base_url=$2 ;;
        --build-dir) build_dir=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done

# Debian's python3 (tools/install-deps.sh) when it is there: it starts at once.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for tool in cmake "$python"; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/install-deps.sh)"
done

preset=""
if [ -z "$build_dir" ]; then
  preset=release
  build_dir=$root/build/release
else
  build_dir=$(realpath -m -- "$build_dir")
  [ -f "$build_dir/CMakeCache.txt" ] || die "$build_dir is not a configured build folder"
fi

# The minisign public-key file as the launcher takes it: base64 of the whole file, after a check
# that it is one ("untrusted comment: …" and the base64 of "Ed", a key id and an Ed25519 key).
public_key_base64() {
  "$python" - "$1" <<'PY'
import base64, binascii, sys
path = sys.argv[1]
try:
    data = open(path, "rb").read()
except OSError as e:
    sys.exit(f"bundle: {path}: {e.strerror}")
lines = data.decode("utf-8", "replace").splitlines() or [""]
try:
    key = base64.b64decode(lines[1].strip(), validate=True) if len(lines) == 2 else b""
except binascii.Error:
    key = b""
if not lines[0].startswith("untrusted comment:") or len(key) != 42 or key[:2] != b"Ed":
    sys.exit(f"bundle: {path} is not a minisign public key (minisign.pub)")
print(base64.b64encode(data).decode())
PY
}

# The bundle's own values (cmake/Bundle.cmake): the build's other programs keep theirs.
defs=(-DEC_BUNDLE_VERSION:STRING= -DEC_BUNDLE_UPDATE_PUBKEY:STRING= -DEC_BUNDLE_UPDATE_BASE:STRING=)
if [ -n "$version" ]; then defs[0]+=$version; fi
if [ -n "$public_key" ]; then
  key=$(public_key_base64 "$public_key")
  defs[1]+=$key
fi
if [ -n "$base_url" ]; then defs[2]+=$base_url; fi

log=$(mktemp)
configure() {
  if [ -n "$preset" ]; then
    (cd "$root" && cmake --preset "$preset" "$@")
  else
    cmake -S "$root" -B "$build_dir" "$@"
  fi >"$log" 2>&1
}

# What each value set here was before (the cache's own line, NAME:TYPE=VALUE), or that it was
# not set at all.
restore=()
cache=$build_dir/CMakeCache.txt
for def in "${defs[@]}"; do
  var=${def#-D}
  var=${var%%:*}
  if [ -f "$cache" ] && line=$(grep -m1 "^$var:" "$cache"); then
    restore+=("-D$line")
  else
    restore+=("-U$var")
  fi
done

if [ -n "$preset" ] && [ -f "$cache" ] && grep -q "^EC_TEST_HOOKS:BOOL=ON" "$cache"; then
  die "$build_dir was configured with test hooks (EC_TEST_HOOKS=ON): a bundle for players never has them"
fi

finish() {
  local status=$?
  if ((${#restore[@]})) && ! configure "${restore[@]}"; then
    cat "$log" >&2
    echo "bundle: $build_dir could not be configured back as it was (above); configure it again" >&2
    status=1
  fi
  rm -f "$log"
  exit "$status"
}
trap finish EXIT

if ! configure "${defs[@]}"; then
  cat "$log" >&2
  die "configuring $build_dir failed (above)"
fi
cmake --build "$build_dir" --target bundle
bundle=$build_dir/$name
[ -f "$bundle/Contents/Info.plist" ] || die "the build made no $bundle"

# Into FOLDER: copied beside the old bundle under a hidden name, then swapped in.
if [ -n "$out" ]; then
  mkdir -p -- "$out"
  bundle_id=$("$python" -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))["CFBundleIdentifier"])' \
    "$bundle/Contents/Info.plist")
  target=$out/$name
  if [ -e "$target" ] || [ -L "$target" ]; then
    grep -qF "<string>$bundle_id</string>" "$target/Contents/Info.plist" 2>/dev/null ||
      die "$target: something else already has that name"
  fi
  incoming=$out/.$name.incoming.$$
  previous=$out/.$name.previous.$$
  rm -rf -- "$incoming" "$previous"
  cp -a -- "$bundle" "$incoming" || {
    rm -rf -- "$incoming"
    die "$bundle could not be copied into $out"
  }
  if [ -e "$target" ]; then mv -- "$target" "$previous"; fi
  mv -- "$incoming" "$target"
  rm -rf -- "$previous"
  bundle=$target
fi
echo "$bundle"
